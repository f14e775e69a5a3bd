// smoke: an installer run under Wine by tools/smoke.py, which drives it with
// the Wine test driver and calls this program back to read the payload.
#include "Commands.h"
#include "HostFiles.h"

namespace {

// Gives the first candidate that exists, in list order, or an empty string, which the caller tests
// for. Empty candidates are skipped without a lookup.
std::string firstExisting(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates)
        if (!candidate.empty() && host::pathExists(candidate)) return candidate;
    return "";
}

}  // namespace

int runSmoke(const Arguments& args, const CommandContext& context) {
    const std::string script = firstExisting(context.smokeScripts);
    // A driver given with --driver wins, and the candidates are not searched then.
    const std::string driver = args.driver.empty() ? firstExisting(context.drivers) : args.driver;
    std::vector<std::string> problems;
    if (script.empty()) problems.push_back("smoke: smoke.py not found (looked in ../share/quendra/tools/ and this build)");
    if (driver.empty())
        problems.push_back("smoke: the Wine test driver quendra-wine-driver.exe not found; give one with --driver FILE");
    // Both lookups are done before this return, so a missing script and a missing driver are
    // reported together.
    if (!problems.empty()) return printProblems(Status::failure(problems).message), exitFailure;
    std::vector<std::string> command = {"python3", script, "--packer", context.program, "--driver", driver};
    if (args.json) command.push_back("--json");
    if (!args.outFolder.empty()) command.insert(command.end(), {"--out", args.outFolder});
    // The installer goes last, after "--", which by convention ends the options, so a path that
    // starts with a dash is not read as one. New options must be added above.
    command.insert(command.end(), {"--", args.positional[0]});
    int exitStatus = exitFailure;
    Status status = host::runProgram(command, exitStatus);
    if (!status) return printProblems(status.message), exitFailure;
    // Any nonzero status of the script, 2 as well as 1, becomes the same exitFailure.
    return exitStatus == 0 ? exitSuccess : exitFailure;
}
