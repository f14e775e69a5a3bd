#include "Output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "Json.h"
#include "NameDisplay.h"

// A line each; a character that a terminal would not show as itself (a
// control byte in a file's name) is escaped.
void printProblems(const std::vector<Problem>& problems) {
    for (const Problem& problem : problems)
        std::fprintf(stderr, "quendra-pack: %s\n", terminalText(describeProblem(problem)).c_str());
}

void printWarnings(const std::vector<Problem>& warnings) {
    for (const Problem& warning : warnings)
        std::fprintf(stderr, "quendra-pack: warning: %s\n", terminalText(describeProblem(warning)).c_str());
}

std::string jsonProblems(const std::vector<Problem>& problems) {
    std::vector<std::string> items;
    for (const Problem& problem : problems)
        items.push_back(jsonObject({{"path", problem.path.empty() ? "null" : jsonString(problem.path)},
                                    {"text", jsonString(problem.text)}}));
    return jsonArray(items);
}

void Report::openArray(const std::string& name) {
    if (!json || arrayOpen_) return;
    std::string start = "{" + jsonString("command") + ": " + jsonString(command);
    for (const auto& member : members) start += ", " + jsonString(member.first) + ": " + member.second;
    std::printf("%s, %s: [", start.c_str(), jsonString(name).c_str());
    membersPrinted_ = members.size();
    arrayOpen_ = true;
}

void Report::arrayItem(const std::string& item) {
    if (!arrayOpen_) return;
    std::printf("%s%s", itemsPrinted_++ ? ", " : "", item.c_str());
}

int Report::finish() {
    printWarnings(warnings);
    printProblems(problems);
    if (!json) return ok() ? exitSuccess : exitFailure;
    JsonMembers rest(members.begin() + static_cast<std::ptrdiff_t>(membersPrinted_), members.end());
    if (!arrayOpen_) rest.insert(rest.begin(), {"command", jsonString(command)});
    rest.push_back({"ok", jsonBool(ok())});
    rest.push_back({"warnings", jsonProblems(warnings)});
    rest.push_back({"problems", jsonProblems(problems)});
    const std::string object = jsonObject(rest);
    // An opened object goes on after its array: the rest without its "{".
    std::printf("%s%s\n", arrayOpen_ ? "], " : "", arrayOpen_ ? object.c_str() + 1 : object.c_str());
    return ok() ? exitSuccess : exitFailure;
}

Problem exceptionProblem(const std::exception_ptr& exception) {
    try {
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
        report.problems.push_back(exceptionProblem(std::current_exception()));
    }
    return report.finish();
}

std::string jsonUsageError(const std::string& command, const std::string& message) {
    return jsonObject({{"command", jsonString(command)},
                       {"ok", jsonBool(false)},
                       {"outcome", jsonString("usage")},
                       {"warnings", "[]"},
                       {"problems", jsonProblems({Problem{"", message}})}});
}

namespace {
bool outputFailureTold = false;
}  // namespace

// Called right after a print that failed, errno still says why.
Status standardOutputStatus() {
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
    const bool toldBefore = outputFailureTold;
    const Status output = standardOutputStatus();
    if (!output && !toldBefore) printProblems(output.problems);
    const bool errorFailed = std::fflush(stderr) != 0 || std::ferror(stderr);
    return status == exitSuccess && (!output || errorFailed) ? exitFailure : status;
}
