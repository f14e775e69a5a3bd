// The commands of quendra-pack, each run from parsed arguments; they print
// their results on standard output and their problems, a line each, on
// standard error, and return the exit status.
#pragma once

#include <string>
#include <vector>

#include "CommandLine.h"

constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

struct CommandContext {
    std::vector<std::string> stubCandidates;  // where to look for the stub without --stub, in order
    bool sourceDateEpochSet = false;
    std::string sourceDateEpoch;  // the variable's value, when set
    std::vector<std::string> smokeScripts;  // where to look for smoke.py, in order
    std::vector<std::string> drivers;       // where to look for the Wine test driver, in order
    std::string program;                    // this program, for smoke.py to call back
};

int runBuild(const Arguments& args, const CommandContext& context);    // build, payload and check
int runList(const Arguments& args);
int runVerify(const Arguments& args);
int runExtract(const Arguments& args);
int runSmoke(const Arguments& args, const CommandContext& context);

// What smoke --json prints when it runs nothing: the installer (empty: none
// given), the outcome ("refused", "usage", "failed") and the problems.
std::string smokeRefusalJson(const std::string& installer, const std::string& outcome,
                             const std::vector<std::string>& problems);

// Prints one line per line of `message`, each after "quendra-pack: ".
void printProblems(const std::string& message);
void printWarnings(const std::vector<std::string>& warnings);
