// How the commands report: results on standard output, problems and warnings
// a line each on standard error ("quendra-pack: PATH: TEXT"). --json changes
// standard output only: one object, whatever the outcome, holding "command",
// "ok", what the command found, "warnings" and "problems" (each
// {"path": PATH or null, "text": TEXT}).
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Status.h"

constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

using JsonMembers = std::vector<std::pair<std::string, std::string>>;

void printProblems(const std::vector<Problem>& problems);
void printWarnings(const std::vector<Problem>& warnings);

// [{"path": ..., "text": ...}, ...]
std::string jsonProblems(const std::vector<Problem>& problems);

// A command's outcome, reported once.
struct Report {
    std::string command;
    bool json = false;
    JsonMembers members;  // what the command found, for JSON
    std::vector<Problem> warnings;
    std::vector<Problem> problems;

    void add(const Status& status) { addProblems(status, problems); }
    bool ok() const { return problems.empty(); }
    // With --json, prints the object's start and the members so far, then
    // opens the array `name`, whose items follow one by one; finish closes
    // it and prints the members added since, "ok", the warnings and the
    // problems. Without --json, nothing.
    void openArray(const std::string& name);
    void arrayItem(const std::string& item);
    // Prints the warnings and the problems, and with --json the object, and
    // gives the exit status: success when there are no problems.
    int finish();

private:
    bool arrayOpen_ = false;
    size_t itemsPrinted_ = 0;
    size_t membersPrinted_ = 0;
};

// Runs `body`, which fills `report`, then finishes the report: an exception
// that `body` throws, running out of memory too, becomes one problem (and
// with --json the object is still printed, whole).
int runReported(Report& report, const std::function<void()>& body);

// The problem that an exception stands for.
Problem exceptionProblem(const std::exception_ptr& exception);

// The JSON object of a usage error: "outcome" is "usage".
std::string jsonUsageError(const std::string& command, const std::string& message);

// Whether standard output has taken everything printed to it so far (it is
// flushed): a failure is the problem "write failed: REASON" about "standard
// output", told once, by the report that carries it or by finishOutput.
Status standardOutputStatus();

// The program's exit status once standard output and standard error are
// flushed: a write to either that failed turns success into failure, told
// on standard error while that still takes it. A closed pipe ends the
// program before (SIGPIPE), as it ends other tools.
int finishOutput(int status);
