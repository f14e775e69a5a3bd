// smoke: an installer run under Wine by wine/smoke.py, which drives it with
// the Wine test driver and calls this program back to read the payload.
#include <cstdio>

#include "Commands.h"
#include "HostFiles.h"
#include "Json.h"

namespace {

std::string firstExisting(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates)
        if (!candidate.empty() && host::pathExists(candidate)) return candidate;
    return "";
}

// smoke.py's exit status when Python could not start it, and the status
// runProgram gives beyond this for a child a signal ended.
constexpr int commandNotFound = 127;
constexpr int signalled = 128;

}  // namespace

std::string smokeRefusalJson(const std::string& installer, const std::string& outcome,
                             const std::vector<Problem>& problems) {
    return jsonObject({{"command", jsonString("smoke")},
                       {"installer", installer.empty() ? "null" : jsonString(installer)},
                       {"outcome", jsonString(outcome)},
                       {"ok", jsonBool(false)},
                       {"warnings", "[]"},
                       {"problems", jsonProblems(problems)}});
}

int runSmoke(const Arguments& args, const CommandContext& context) {
    const std::string script = firstExisting(context.smokeScripts);
    const std::string driver = args.driver.empty() ? firstExisting(context.drivers) : args.driver;
    std::vector<Problem> problems;
    if (script.empty()) problems.push_back({"", "smoke: smoke.py not found (looked in ../share/quendra/wine/ and this build)"});
    if (driver.empty())
        problems.push_back(
            {"", "smoke: the Wine test driver quendra-wine-driver.exe not found; give one with --driver FILE"});
    const std::string& installer = args.positional[0];
    if (!problems.empty()) {
        if (args.json) std::printf("%s\n", smokeRefusalJson(installer, "refused", problems).c_str());
        printProblems(problems);
        return exitFailure;
    }
    std::vector<std::string> command = {"python3", script, "--packer", context.program, "--driver", driver};
    if (args.json) command.push_back("--json");
    if (!args.outFolder.empty()) command.insert(command.end(), {"--out", args.outFolder});
    command.insert(command.end(), {"--", installer});
    int exitStatus = exitFailure;
    Status status = host::runProgram(command, exitStatus);
    std::vector<Problem> failed;
    if (!status) failed = status.problems;
    else if (exitStatus == commandNotFound) failed = {{"", "smoke: python3 did not start " + script}};
    else if (exitStatus > signalled)
        failed = {{"", "smoke: " + script + " was killed (signal " + std::to_string(exitStatus - signalled) +
                           ") before it answered; the next smoke removes what it left"}};
    if (!failed.empty()) {
        if (args.json) std::printf("%s\n", smokeRefusalJson(installer, "failed", failed).c_str());
        printProblems(failed);
        return exitFailure;
    }
    return exitStatus == 0 ? exitSuccess : exitFailure;
}
