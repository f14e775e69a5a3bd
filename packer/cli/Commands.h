// The commands of quendra-pack, one file each, run from parsed arguments;
// they report as Output.h says and return the exit status.
#pragma once

#include <string>
#include <vector>

#include "CommandLine.h"
#include "Output.h"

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
                             const std::vector<Problem>& problems);
