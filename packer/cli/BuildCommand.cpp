// build, payload and check: the folder to a payload, into a stub.
#include <cstdio>
#include <cstdlib>

#include "Commands.h"
#include "HostFiles.h"
#include "InstallerBuilder.h"
#include "Json.h"
#include "Plural.h"
#include "TerminalProgress.h"

namespace {

bool writesStandardOutput(const Arguments& args) { return args.output == "-"; }

// Seconds since 1970 as reproducible-builds.org defines SOURCE_DATE_EPOCH.
Status parseSourceDateEpoch(const std::string& text, long long& seconds) {
    char* end = nullptr;
    seconds = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || seconds < 0 || text[0] == '-' || text[0] == '+')
        return Status::failure("SOURCE_DATE_EPOCH must be a number of seconds since 1970, not '" + text + "'");
    return Status::success();
}

// SOURCE_DATE_EPOCH caps every stored time and, for an installer, is its
// PE header's time stamp, a 32-bit count of seconds since 1970.
Status applySourceDateEpoch(const std::string& text, BuildRequest& request) {
    long long seconds = 0;
    Status status = parseSourceDateEpoch(text, seconds);
    if (!status) return status;
    request.package.clampTimes = true;
    request.package.latestTime = fileTimeFromUnix(seconds, 0);
    if (request.kind != BuildKind::installer) return Status::success();
    if (seconds > 0xFFFFFFFFll)
        return Status::failure("SOURCE_DATE_EPOCH " + text +
                               " is later than a PE header's time stamp holds (2106-02-07 06:28:15 UTC)");
    request.timeDateStamp = static_cast<uint32_t>(seconds);
    return Status::success();
}

std::string findStub(const Arguments& args, const CommandContext& context) {
    if (!args.stub.empty()) return args.stub;
    for (const std::string& candidate : context.stubCandidates)
        if (!candidate.empty() && host::pathExists(candidate)) return candidate;
    return "";
}

BuildRequest buildRequest(const Arguments& args, const CommandContext& context, std::vector<Problem>& problems) {
    BuildRequest request;
    request.kind = args.command == "payload" ? BuildKind::payload : BuildKind::installer;
    PackageOptions& options = request.package;
    options.folder = args.positional[0];
    options.launchName = args.launch;
    options.codePage = args.codePage;
    options.writeTimeOnly = args.writeTimeOnly;
    options.followLinks = args.dereference;
    if (context.sourceDateEpochSet) addProblems(applySourceDateEpoch(context.sourceDateEpoch, request), problems);
    request.compression = args.compression;
    request.output = args.output;
    if (request.kind == BuildKind::installer) request.stubPath = findStub(args, context);
    request.iconPath = args.icon;
    request.manifestPath = args.manifest;
    request.versionInfo = args.versionInfo;
    return request;
}

JsonMembers planMembers(const PackagePlan& plan) {
    return {{"files", std::to_string(plan.files.size())}, {"package_bytes", std::to_string(plan.packageSize)}};
}

// check and --dry-run.
void checkOnly(const Arguments& args, const BuildRequest& request, const PreparedBuild& prepared, Report& report) {
    report.add(checkWithoutWriting(request, prepared));
    report.members = {{"folder", jsonString(request.package.folder)}, {"written", jsonBool(false)}};
    for (auto& member : planMembers(prepared.plan)) report.members.push_back(member);
    if (report.ok() && !args.json)
        std::printf("%s: OK, %s, package %llu bytes (nothing written)\n", request.package.folder.c_str(),
                    countOf(prepared.plan.files.size(), "file").c_str(),
                    static_cast<unsigned long long>(prepared.plan.packageSize));
}

void printSummary(const Arguments& args, const PackagePlan& plan, size_t payloadSize, size_t installerSize) {
    FILE* out = writesStandardOutput(args) ? stderr : stdout;
    const char* shown = writesStandardOutput(args) ? "standard output" : args.output.c_str();
    std::fprintf(out, "%s: %s, package %llu bytes, payload %zu bytes", shown, countOf(plan.files.size(), "file").c_str(),
                 static_cast<unsigned long long>(plan.packageSize), payloadSize);
    if (installerSize) std::fprintf(out, ", installer %zu bytes", installerSize);
    std::fputc('\n', out);
}

// As text, warnings are printed as soon as they are known.
void printPendingWarnings(Report& report) {
    printWarnings(report.warnings);
    report.warnings.clear();
}

Status compress(const BuildRequest& request, const PreparedBuild& prepared, Bytes& payload) {
    TerminalProgress progress("packing", host::standardErrorIsTerminal(), host::terminalColumns());
    progress.update(0, prepared.plan.packageSize);
    return compressPackage(prepared.plan, request.compression, payload,
                           [&progress](uint64_t done, uint64_t total) { progress.update(done, total); });
}

// The payload made, put into the stub unless only the payload is asked for,
// and written.
Status makeAndWrite(const BuildRequest& request, const PreparedBuild& prepared, Report& report, size_t& payloadSize,
                    size_t& installerSize) {
    Bytes payload;
    Status status = compress(request, prepared, payload);
    if (!status) return status;
    payloadSize = payload.size();
    if (request.kind == BuildKind::payload) return writeOutput(request, payload, false);
    Bytes installer;
    status = makeInstaller(request, prepared, std::move(payload), installer, report.warnings);
    if (!status) return status;
    installerSize = installer.size();
    return writeOutput(request, installer, true);
}

// build, payload or check, into `report`.
void build(const Arguments& args, const CommandContext& context, Report& report) {
    const BuildRequest request = buildRequest(args, context, report.problems);
    PreparedBuild prepared;
    report.add(prepareBuild(request, prepared));
    report.warnings = prepared.warnings;
    if (!report.ok()) return;
    if (!args.json) printPendingWarnings(report);
    if (args.command == "check" || args.dryRun) return checkOnly(args, request, prepared, report);
    size_t payloadSize = 0, installerSize = 0;
    report.add(makeAndWrite(request, prepared, report, payloadSize, installerSize));
    report.members = {{"output", writesStandardOutput(args) ? "null" : jsonString(args.output)},
                      {"written", jsonBool(report.ok())}};
    for (auto& member : planMembers(prepared.plan)) report.members.push_back(member);
    report.members.push_back({"payload_bytes", std::to_string(payloadSize)});
    report.members.push_back({"installer_bytes", installerSize ? std::to_string(installerSize) : "null"});
    if (report.ok() && !args.json) {
        printPendingWarnings(report);
        printSummary(args, prepared.plan, payloadSize, installerSize);
    }
}

}  // namespace

int runBuild(const Arguments& args, const CommandContext& context) {
    Report report;
    report.command = args.command;
    report.json = args.json;
    return runReported(report, [&] { build(args, context, report); });
}
