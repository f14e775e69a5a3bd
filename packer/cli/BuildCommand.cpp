// build, payload and check: the folder to a payload, into a stub.
#include <cstddef>
#include <cstdlib>

#include "Commands.h"
#include "Output.h"
#include "Rendering.h"
#include "TerminalProgress.h"

namespace {

// Everything but payload counts as an installer, check included.
BuildKind kindOf(const Arguments& args) { return args.command == "payload" ? BuildKind::payload : BuildKind::installer; }

// Reads sourceDateEpoch from the context, where checkBuild puts it, so checkBuild has to run
// first.
BuildRequest buildRequest(const Arguments& args, const CommandContext& context) {
    BuildRequest request;
    request.kind = kindOf(args);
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
    // Only the exact name x86_64 selects its own list; every other architecture, the default too
    // unless it is that name, gets the general candidates.
    request.stubCandidates = request.architecture == "x86_64" ? context.files.stubCandidatesX86_64
                                                              : context.files.stubCandidates;
    request.iconPath = args.value("icon");
    request.manifestPath = args.value("manifest");
    request.versionInfo = args.values("version-info");
    return request;
}

// build, payload or check, into `report`. As text, the warnings of the
// checks are printed as soon as they are known, before the work.
void build(const Arguments& args, const CommandContext& context, Report& report) {
    const BuildRequest request = buildRequest(args, context);
    const TerminalFacts terminal = standardErrorTerminal();
    TerminalProgress progress("packing", terminal.isTerminal, terminal.columns);
    // Counts the warnings already printed by the callback below. With JSON no callback is set, so
    // it stays 0 and all warnings reach the report.
    size_t warningsShown = 0;
    BuildFeedback feedback;
    feedback.progress = [&progress](uint64_t done, uint64_t total) { progress.update(done, total); };
    if (!report.json)
        feedback.checked = [&warningsShown](const std::vector<Problem>& warnings) {
            printWarnings(warnings);
            warningsShown = warnings.size();
        };
    const bool checkOnly = args.command == "check" || args.given("dry-run");
    const BuildResult result = checkOnly ? checkPackage(request, feedback) : buildPackage(request, feedback);
    // Ends the bar's line before the report adds any text. The destructor would do it too late,
    // after report.show.
    progress.finish();
    report.add(result.status);
    // Skips what was already printed, which relies on result.warnings starting with the same
    // warnings that the callback got: with 2 shown out of 3, only the third is added.
    report.warnings.assign(result.warnings.begin() + static_cast<std::ptrdiff_t>(warningsShown), result.warnings.end());
    report.show(checkOnly ? renderCheck(request, result) : renderBuild(request, result));
}

}  // namespace

// Refuses option combinations before any work starts, and stores the parsed epoch in the context
// for buildRequest. The check command writes no file, so it is excused from -o and --launch.
Status checkBuild(const Arguments& args, CommandContext& context) {
    if (args.given("json") && args.value("output") == "-")
        return Status::failure("--json prints to standard output, which -o - takes: give -o FILE");
    if (args.given("arch") && args.given("stub"))
        return Status::failure("--arch and --stub both choose the stub: give one of them");
    if (args.command != "check") {
        if (args.value("output").empty()) return Status::failure(args.command + " needs -o FILE");
        // Tests whether --launch was given, not whether it has a value, because an empty name is a
        // valid choice. An empty output, in contrast, is refused above.
        if (!args.given("launch"))
            return Status::failure(args.command + " needs --launch NAME (--launch \"\" starts nothing)");
    }
    // A SOURCE_DATE_EPOCH that the build cannot take is an error of how it was called.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        int64_t seconds = 0;
        // The kind is passed along because the accepted range may depend on it. The context
        // changes only after a successful parse, and an unset variable leaves it as it was.
        const Status status = parseSourceDateEpoch(epoch, kindOf(args), seconds);
        if (!status) return status;
        context.sourceDateEpoch = seconds;
    }
    return Status::success();
}

int runBuild(const Arguments& args, const CommandContext& context) {
    Report report(args.command, args.given("json"));
    // The lambda captures by reference, so build fills the same report that runReported was given.
    return runReported(report, [&] { build(args, context, report); });
}
