// The one place that writes to standard output and standard error (the
// progress bar aside): results on standard output, problems and warnings a
// line each on standard error ("quendra-pack: PATH: TEXT"). --json changes
// standard output only: one object, whatever the outcome, holding
// "command", what the command found, "ok", "warnings" and "problems" (each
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

// A result, or a part of one, as its renderer (Rendering.h) made it: its
// text and its members of the --json object.
struct Rendered {
    std::string text;  // whole lines
    bool textOnStandardError = false;
    JsonMembers json;  // each value already JSON
};

void printWarnings(const std::vector<Problem>& warnings);

// The program's own text on standard output: help, the version.
void printText(const std::string& text);

// A command's outcome, reported once by finish: the warnings, the text of
// what it showed (or with --json the object), the problems.
class Report {
public:
    Report(std::string command, bool json) : json(json), command_(std::move(command)) {}

    const bool json;  // --json: the object in place of the text
    std::vector<Problem> warnings;
    std::vector<Problem> problems;
    void add(const Status& status) { addProblems(status, problems); }
    bool ok() const { return problems.empty(); }

    // The file or folder that the command is about: a member of the object.
    void about(const std::string& member, const std::string& path);
    // The same member, null: the command was told of none.
    void aboutNone(const std::string& member);
    // What a result's renderer made, shown by finish.
    void show(const Rendered& rendered);
    // A part shown as it comes: its text printed now, its members kept for
    // the object. Fails when standard output does.
    Status showNow(const Rendered& rendered);
    // With --json, prints the object's start and the members so far, then
    // opens the array `name`, whose items follow one by one; finish closes
    // it and prints the members added since. Without --json, nothing.
    void openArray(const std::string& name);
    Status arrayItem(const std::string& item);
    // A usage error, told with the help to read ("build --help"); finish
    // then gives exitUsage.
    void refuseUsage(const std::string& message, const std::string& help);
    // Prints the report and gives the exit status: success when there are
    // no problems.
    int finish();

private:
    std::string command_;
    JsonMembers members_;
    std::string text_;
    bool textOnStandardError_ = false;
    std::string usageHelp_;  // "": no usage error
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

// Whether standard output has taken everything printed to it so far (it is
// flushed): a failure is the problem "write failed: REASON" about "standard
// output", told once, by the report that carries it or by finishOutput.
Status standardOutputStatus();

// The program's exit status once standard output and standard error are
// flushed: a write to either that failed turns success into failure, told
// on standard error while that still takes it. A closed pipe ends the
// program before (SIGPIPE), as it ends other tools.
int finishOutput(int status);
