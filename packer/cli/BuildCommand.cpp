// build, payload and check: the folder to a payload, into a stub.
#include <cstddef>
#include <cstdio>

#include "Commands.h"
#include "Json.h"
#include "Plural.h"
#include "TerminalProgress.h"

namespace {

BuildRequest buildRequest(const Arguments& args, const CommandContext& context) {
    BuildRequest request;
    request.kind = args.command == "payload" ? BuildKind::payload : BuildKind::installer;
    PackageOptions& options = request.package;
    options.folder = args.positional[0];
    options.launchName = args.value("launch");
    options.codePage = codePageOf(args);
    options.writeTimeOnly = args.given("write-time-only");
    options.followLinks = args.given("dereference");
    request.sourceDateEpoch = context.sourceDateEpoch;
    request.compression = compressionOf(args);
    request.output = args.value("output");
    request.stubPath = args.value("stub");
    request.architecture = args.given("arch") ? args.value("arch") : defaultArchitecture;
    request.stubCandidates = request.architecture == "x86_64" ? context.files.stubCandidatesX86_64
                                                              : context.files.stubCandidates;
    request.iconPath = args.value("icon");
    request.manifestPath = args.value("manifest");
    request.versionInfo = args.values("version-info");
    return request;
}

JsonMembers countMembers(const BuildResult& result) {
    return {{"files", std::to_string(result.files)}, {"package_bytes", std::to_string(result.packageBytes)}};
}

// check and --dry-run.
void reportCheck(const BuildRequest& request, const BuildResult& result, Report& report) {
    report.members = {{"folder", jsonString(request.package.folder)}, {"written", jsonBool(false)}};
    for (auto& member : countMembers(result)) report.members.push_back(member);
    if (report.ok() && !report.json)
        std::printf("%s: OK\n  %s, package %s\n  nothing written\n", request.package.folder.c_str(),
                    countOf(result.files, "file").c_str(), humanSize(result.packageBytes).c_str());
}

// In lines that fit 40 columns, but for the output's name: the exact
// figures are in --json.
void printSummary(const BuildRequest& request, const BuildResult& result) {
    FILE* out = writesStandardOutput(request) ? stderr : stdout;
    const char* shown = writesStandardOutput(request) ? "standard output" : request.output.c_str();
    std::fprintf(out, "%s:\n  %s, package %s\n  payload %s", shown, countOf(result.files, "file").c_str(),
                 humanSize(result.packageBytes).c_str(), humanSize(result.payloadBytes).c_str());
    if (result.installerBytes) std::fprintf(out, ", installer %s", humanSize(result.installerBytes).c_str());
    std::fputc('\n', out);
}

// build and payload.
void reportBuild(const BuildRequest& request, const BuildResult& result, Report& report) {
    report.members = {{"output", writesStandardOutput(request) ? "null" : jsonString(request.output)},
                      {"written", jsonBool(report.ok())}};
    for (auto& member : countMembers(result)) report.members.push_back(member);
    report.members.push_back({"payload_bytes", std::to_string(result.payloadBytes)});
    report.members.push_back(
        {"installer_bytes", result.installerBytes ? std::to_string(result.installerBytes) : "null"});
    if (report.ok() && !report.json) {
        printWarnings(report.warnings);
        report.warnings.clear();
        printSummary(request, result);
    }
}

// build, payload or check, into `report`. As text, the warnings of the
// checks are printed as soon as they are known, before the work.
void build(const Arguments& args, const CommandContext& context, Report& report) {
    const BuildRequest request = buildRequest(args, context);
    const TerminalFacts terminal = standardErrorTerminal();
    TerminalProgress progress("packing", terminal.isTerminal, terminal.columns);
    size_t warningsShown = 0;
    BuildFeedback feedback;
    feedback.progress = [&progress](uint64_t done, uint64_t total) { progress.update(done, total); };
    if (!args.given("json"))
        feedback.checked = [&warningsShown](const std::vector<Problem>& warnings) {
            printWarnings(warnings);
            warningsShown = warnings.size();
        };
    const bool checkOnly = args.command == "check" || args.given("dry-run");
    const BuildResult result = checkOnly ? checkPackage(request, feedback) : buildPackage(request, feedback);
    progress.finish();
    report.add(result.status);
    report.warnings.assign(result.warnings.begin() + static_cast<std::ptrdiff_t>(warningsShown), result.warnings.end());
    if (!result.checked) return;
    if (checkOnly) reportCheck(request, result, report);
    else reportBuild(request, result, report);
}

}  // namespace

int runBuild(const Arguments& args, const CommandContext& context) {
    Report report;
    report.command = args.command;
    report.json = args.given("json");
    return runReported(report, [&] { build(args, context, report); });
}
