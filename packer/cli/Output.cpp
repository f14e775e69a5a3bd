/*
 * Gathers a command's problems, warnings, text and JSON members in a Report and prints them as
 * lines or as one JSON object. runReported runs the command's body, turns an exception into a
 * problem and lets finish print the rest and choose the exit status. Listings can go out earlier
 * through showNow, openArray and arrayItem; finish then goes on from what is already printed.
 * standardOutputStatus and finishOutput share a flag, so a failed write is not told twice.
 */
#include "Output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "Json.h"
#include "Packer.h"

namespace {

// A line each; a character that a terminal would not show as itself (a
// control byte in a file's name) is escaped.
void printLines(const std::vector<Problem>& problems, const std::string& lead, const std::string& tail = "") {
    for (const Problem& problem : problems)
        std::fprintf(stderr, "quendra-pack: %s%s%s\n", lead.c_str(), terminalText(describeProblem(problem)).c_str(),
                     tail.c_str());
}

// [{"path": ..., "text": ...}, ...]
std::string jsonProblems(const std::vector<Problem>& problems) {
    std::vector<std::string> items;
    for (const Problem& problem : problems)
        items.push_back(jsonObject({{"path", problem.path.empty() ? "null" : jsonString(problem.path)},
                                    {"text", jsonString(problem.text)}}));
    return jsonArray(items);
}

// Set once standardOutputStatus has returned a failure, which its caller is left to report.
bool outputFailureTold = false;

}  // namespace

void printWarnings(const std::vector<Problem>& warnings) { printLines(warnings, "warning: "); }

void printText(const std::string& text) { std::fputs(text.c_str(), stdout); }

void Report::about(const std::string& member, const std::string& path) {
    // Members hold finished JSON text, so a string is quoted here, while aboutNone stores a bare
    // null.
    members_.push_back({member, jsonString(path)});
}

void Report::aboutNone(const std::string& member) { members_.push_back({member, "null"}); }

void Report::show(const Rendered& rendered) {
    members_.insert(members_.end(), rendered.json.begin(), rendered.json.end());
    text_ += rendered.text;
    // One request for standard error moves all the collected text there, as finish prints it in
    // one piece.
    textOnStandardError_ = textOnStandardError_ || rendered.textOnStandardError;
}

Status Report::showNow(const Rendered& rendered) {
    members_.insert(members_.end(), rendered.json.begin(), rendered.json.end());
    if (json || rendered.text.empty()) return Status::success();
    std::fputs(rendered.text.c_str(), rendered.textOnStandardError ? stderr : stdout);
    return std::ferror(stdout) ? standardOutputStatus() : Status::success();
}

void Report::openArray(const std::string& name) {
    if (!json || arrayOpen_) return;
    std::string start = "{" + jsonString("command") + ": " + jsonString(command_);
    for (const auto& member : members_) start += ", " + jsonString(member.first) + ": " + member.second;
    std::printf("%s, %s: [", start.c_str(), jsonString(name).c_str());
    // finish skips this many members, so none appears twice in the object.
    membersPrinted_ = members_.size();
    arrayOpen_ = true;
}

Status Report::arrayItem(const std::string& item) {
    if (!arrayOpen_) return Status::success();
    // The count is read before it grows, so the first item gets no comma.
    std::printf("%s%s", itemsPrinted_++ ? ", " : "", item.c_str());
    return std::ferror(stdout) ? standardOutputStatus() : Status::success();
}

void Report::refuseUsage(const std::string& message, const std::string& help) {
    problems.push_back({"", message});
    // finish recognizes a usage error by this text being non-empty.
    usageHelp_ = help;
    members_.push_back({"outcome", jsonString("usage")});
}

int Report::finish() {
    const int status = !usageHelp_.empty() ? exitUsage : ok() ? exitSuccess : exitFailure;
    printWarnings(warnings);
    if (!json) std::fputs(text_.c_str(), textOnStandardError_ ? stderr : stdout);
    // Problems go to standard error with --json too; the object repeats them.
    printLines(problems, "", usageHelp_.empty() ? "" : " (see quendra-pack " + usageHelp_ + ")");
    if (!json) return status;
    JsonMembers rest(members_.begin() + static_cast<std::ptrdiff_t>(membersPrinted_), members_.end());
    if (!arrayOpen_) rest.insert(rest.begin(), {"command", jsonString(command_)});
    rest.push_back({"ok", jsonBool(ok())});
    rest.push_back({"warnings", jsonProblems(warnings)});
    rest.push_back({"problems", jsonProblems(problems)});
    const std::string object = jsonObject(rest);
    // An opened object goes on after its array: the rest without its "{".
    std::printf("%s%s\n", arrayOpen_ ? "], " : "", arrayOpen_ ? object.c_str() + 1 : object.c_str());
    return status;
}

Problem exceptionProblem(const std::exception_ptr& exception) {
    try {
        // Thrown again to sort it by type; bad_alloc comes first because it is itself a
        // std::exception.
        std::rethrow_exception(exception);
    } catch (const std::bad_alloc&) {
        return {"", "out of memory: the system gave no more memory to quendra-pack"};
    } catch (const std::exception& error) {
        return {"", std::string("internal error: ") + error.what()};
    } catch (...) {
        return {"", "internal error: an unknown exception"};
    }
}

int runReported(Report& report, const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        // What the body showed before the exception is kept, and finish still prints it.
        report.problems.push_back(exceptionProblem(std::current_exception()));
    }
    return report.finish();
}

// Called right after a print that failed, errno still says why.
Status standardOutputStatus() {
    // Saved because the flush below may succeed and set no errno, although an earlier write
    // failed.
    const int before = errno;
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno ? errno : before;
    if (flushed && !std::ferror(stdout)) return Status::success();
    outputFailureTold = true;
    return Status::failure("standard output", std::string("write failed") + (error ? ": " : "") +
                                                  (error ? std::strerror(error) : ""));
}

int finishOutput(int status) {
    // Read first, since the next call may set the flag itself.
    const bool toldBefore = outputFailureTold;
    const Status output = standardOutputStatus();
    if (!output && !toldBefore) printLines(output.problems, "");
    const bool errorFailed = std::fflush(stderr) != 0 || std::ferror(stderr);
    // Only a success is turned into a failure; a usage error keeps its status.
    return status == exitSuccess && (!output || errorFailed) ? exitFailure : status;
}
