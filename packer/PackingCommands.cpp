// build, payload and check: the folder to a payload, into a stub.
#include <cstdio>
#include <cstdlib>

#include "Branding.h"
#include "Commands.h"
#include "HostFiles.h"
#include "PackageWriter.h"
#include "PayloadEncoder.h"
#include "PeImage.h"
#include "Plural.h"
#include "ResourceInjector.h"
#include "StubCheck.h"
#include "TerminalProgress.h"

namespace {

// Decides more than the destination: the summary moves to standard error when this holds, and the
// checks of the output path do not apply.
bool writesStandardOutput(const Arguments& args) { return args.output == "-"; }

// Seconds since 1970 as reproducible-builds.org defines SOURCE_DATE_EPOCH.
Status parseSourceDateEpoch(const std::string& text, FileTime& time) {
    char* end = nullptr;
    const long long seconds = std::strtoll(text.c_str(), &end, 10);
    // The end pointer catches trailing text such as 12x. Signs are refused separately because
    // strtoll accepts them: -0 would pass as 0 and +5 as 5.
    if (text.empty() || *end != '\0' || seconds < 0 || text[0] == '-' || text[0] == '+')
        return Status::failure("SOURCE_DATE_EPOCH must be a number of seconds since 1970, not '" + text + "'");
    time = fileTimeFromUnix(seconds, 0);
    return Status::success();
}

// Splits a message that may hold several problems into one item per line, so "a\nb" adds a and b.
// A success adds nothing, which lets callers pass on a status without testing it.
void addLines(const Status& status, std::vector<std::string>& problems) {
    if (status) return;
    size_t start = 0;
    for (;;) {
        const size_t end = status.message.find('\n', start);
        // For the last line end is npos, and substr cuts the oversized length to what is left.
        problems.push_back(status.message.substr(start, end - start));
        if (end == std::string::npos) return;
        start = end + 1;
    }
}

// The file `output` is written to: `output` itself, or the file a chain of
// symbolic links at it ends at. Only a regular file is replaced; anything
// else is refused, a line naming it.
Status findOutputFile(const std::string& output, std::string& file) {
    std::string linkText;
    Status status = host::resolveLinks(output, file, linkText);
    if (!status) return status;
    const host::ItemKind kind = host::itemKind(file);
    if (kind == host::ItemKind::file) return Status::success();
    // Builds the start of the message for both cases: "out: is a folder" for a plain path, and
    // "out: is a symbolic link to x, a folder" when links were followed.
    const std::string named = linkText.empty() ? output + ": is " : output + ": is a symbolic link to " + linkText + ", ";
    if (kind == host::ItemKind::missing) {
        // A free name is simply a new file to create, but a link whose target is missing is
        // refused.
        if (linkText.empty()) return Status::success();
        return Status::failure(named + "which does not exist");
    }
    if (kind == host::ItemKind::folder) return Status::failure(named + "a folder; name the file to write");
    return Status::failure(named + host::describeKind(kind) +
                           "; only a regular file is replaced: to write to it, give -o - and redirect standard "
                           "output to it");
}

// An output in the source folder is left out of the package.
void skipIfInFolder(const std::string& output, PackageOptions& options, std::vector<std::string>& warnings) {
    // Only an output directly in the source folder matters here: writing src/setup.exe while
    // packing src skips setup.exe. Without this an installer left by an earlier run would be
    // packed into the next one.
    if (!host::sameFolder(host::parentFolder(output), options.folder)) return;
    options.skippedNames.push_back(host::baseName(output));
    warnings.push_back(output + ": the output lies inside the source folder " + options.folder + "; it is not packed");
}

// Where the output goes, checked before any work.
void checkOutput(const Arguments& args, PackageOptions& options, std::vector<std::string>& problems,
                 std::vector<std::string>& warnings) {
    // A terminal is refused because the output is binary.
    if (writesStandardOutput(args)) {
        if (host::standardOutputIsTerminal())
            problems.push_back("standard output is a terminal: redirect it (-o - >FILE) or give -o FILE");
        return;
    }
    // A command that was given no output path has nothing to check.
    if (args.output.empty()) return;
    const std::string parent = host::parentFolder(args.output);
    // An empty parent is not tested. Existence comes before kind, so a missing folder is reported
    // as missing and not as something else.
    if (!parent.empty() && !host::pathExists(parent))
        return problems.push_back(args.output + ": no such folder " + parent + " for the output");
    if (!parent.empty() && !host::isFolder(parent))
        return problems.push_back(args.output + ": " + parent + " is not a folder");
    std::string file;
    Status status = findOutputFile(args.output, file);
    if (!status) return addLines(status, problems);
    skipIfInFolder(args.output, options, warnings);
    // When the output is a link, the file it ends at may also lie in the source folder, under
    // another name, so both names are considered. The comparison avoids a second warning for a
    // plain path.
    if (file != args.output) skipIfInFolder(file, options, warnings);
}

// A path from --stub is returned even if nothing is there, so that reading it fails with its own
// name instead of quietly using another stub. Otherwise the first candidate that exists wins.
std::string findStub(const Arguments& args, const CommandContext& context) {
    if (!args.stub.empty()) return args.stub;
    for (const std::string& candidate : context.stubCandidates)
        if (!candidate.empty() && host::pathExists(candidate)) return candidate;
    return "";
}

// Reads and checks the stub, when this command uses one.
void loadStub(const Arguments& args, const CommandContext& context, Bytes& stub, std::string& stubPath,
              std::vector<std::string>& problems) {
    // The payload command needs no stub. Its bytes then stay empty, which warnAbout32BitSize takes
    // to mean that there is nothing to judge.
    if (args.command == "payload") return;
    stubPath = findStub(args, context);
    if (stubPath.empty()) {
        problems.push_back("no stub found; give one with --stub STUB (see quendra-pack build --help)");
        return;
    }
    Status status = host::readWholeFile(stubPath, stub);
    // Each check runs only if the one before passed, so an unreadable or malformed stub is
    // reported once, by the first test it fails.
    if (status) status = checkStubImage(stub, stubPath);
    if (status) status = checkQuendraStub(stub, stubPath);
    addLines(status, problems);
}

// Reads the files of --icon and --manifest and checks every branding part,
// so that a fault names its own file before any work.
void loadBranding(const Arguments& args, Branding& branding, std::vector<std::string>& problems) {
    // Reads one optional file and runs its check; an option that was not given is skipped and
    // leaves its bytes empty.
    auto load = [&](const std::string& path, Bytes& into, auto check) {
        if (path.empty()) return;
        Status status = host::readWholeFile(path, into);
        if (status) status = check(into);
        // Puts the path in front unless the message already starts with it, so that a read error
        // does not name the file twice.
        if (!status && status.message.compare(0, path.size(), path) != 0) status.message = path + ": " + status.message;
        addLines(status, problems);
    };
    load(args.icon, branding.icon, [](const Bytes& icon) {
        // A trial run on an empty resource list: only the status counts, and the items are thrown
        // away.
        std::vector<pe::ResourceItem> scratch;
        return replaceIconGroup(scratch, 1, icon);
    });
    const int codePage = args.codePage;
    load(args.manifest, branding.manifest, [codePage](const Bytes& manifest) {
        Status status = checkManifest(manifest);
        if (!status) return status;
        // Without UTF-8 the manifest's own active code page must agree with the one chosen for the
        // names.
        if (codePage != utf8CodePage) return checkNamesMode(codePage, activeCodePageOf(manifest));
        // With UTF-8 the declaration is tried on a copy, because declareUtf8CodePage works on the
        // bytes it is given and branding must keep the manifest as it was read.
        Bytes declared = manifest;
        return declareUtf8CodePage(declared);
    });
    branding.utf8CodePage = codePage == utf8CodePage;
    branding.versionInfo = args.versionInfo;
    Bytes scratch;
    // Another trial run: the built version resource is dropped, and just its faults are kept.
    addLines(makeVersionInfo(branding.versionInfo, scratch), problems);
}

// Expects at least one positional argument, the source folder. A bad date is added to problems and
// the options are returned all the same, so the later checks can still run.
PackageOptions packageOptions(const Arguments& args, const CommandContext& context,
                              std::vector<std::string>& problems) {
    PackageOptions options;
    options.folder = args.positional[0];
    options.launchName = args.launch;
    options.codePage = args.codePage;
    options.writeTimeOnly = args.writeTimeOnly;
    options.followLinks = args.dereference;
    // Tests whether the variable is set, not whether it has text: one that is set but empty is
    // reported as a fault instead of being ignored.
    if (context.sourceDateEpochSet) {
        options.clampTimes = true;
        addLines(parseSourceDateEpoch(context.sourceDateEpoch, options.latestTime), problems);
    }
    return options;
}

// The output is looked at again just before it is replaced.
Status writeOutput(const Arguments& args, const Bytes& bytes, bool executable) {
    if (writesStandardOutput(args)) return host::writeStandardOutput(bytes);
    std::string file;
    Status status = findOutputFile(args.output, file);
    if (!status) return status;
    // Writes to the resolved file, so a symbolic link given as the output stays a link and its
    // target is replaced.
    return host::writeFileAtomically(file, bytes, executable);
}

// Takes the payload by value so that callers can move a large one in. The callback edits the
// stub's resource list, adding the code page of the names and then the branding, and a branding
// fault comes back in the result's status.
InjectionResult makeInstaller(const Arguments& args, const Bytes& stub, Bytes payload,
                              const std::string& stubPath, const Branding& branding) {
    const int codePage = args.codePage;
    return injectPayload(stub, std::move(payload), stubPath, [codePage, &branding](std::vector<pe::ResourceItem>& items) {
        replaceResource(items, codePageResource(codePage));
        return applyBranding(items, branding);
    });
}

// Whether the installer stays below installerSizeLimit; it is compressed
// only when a bound on its size cannot tell.
Status checkInstallerSize(const Arguments& args, const Bytes& stub, const std::string& stubPath,
                          const Branding& branding, const PackagePlan& plan) {
    // An installer with a payload of one byte shows what the stub, the resources and the branding
    // take up. If even this fails, a real payload would not help.
    const InjectionResult smallest = makeInstaller(args, stub, Bytes(1, 0), stubPath, branding);
    if (!smallest.status) return smallest.status;
    uint64_t bound = 0;
    Status status = installerSizeBound(stub, smallest.image, payloadSizeBound(plan.packageSize), bound);
    // The bound is an upper limit, so staying under installerSizeLimit settles the question
    // without compressing. If it is too high, or could not be worked out, the real installer is
    // built in memory and its own status decides.
    if (status && bound < installerSizeLimit) return status;
    Bytes payload;
    status = compressPackage(plan, payload, nullptr);
    if (!status) return status;
    return makeInstaller(args, stub, std::move(payload), stubPath, branding).status;
}

// check and --dry-run: every file read through, and the installer's size.
void checkWithoutWriting(const Arguments& args, const Bytes& stub, const std::string& stubPath,
                         const Branding& branding, const PackagePlan& plan, std::vector<std::string>& problems) {
    addLines(readEveryFile(plan), problems);
    // A bare payload has no installer to measure. After any earlier problem the stub or the plan
    // may be unusable, so the size is not tried.
    if (args.command == "payload" || !problems.empty()) return;
    addLines(checkInstallerSize(args, stub, stubPath, branding, plan), problems);
}

void printSummary(const Arguments& args, const PackagePlan& plan, size_t payloadSize, size_t installerSize) {
    // With the output itself on standard output, the summary must go elsewhere or it would end up
    // inside the file.
    FILE* out = writesStandardOutput(args) ? stderr : stdout;
    const char* shown = writesStandardOutput(args) ? "standard output" : args.output.c_str();
    std::fprintf(out, "%s: %s, package %llu bytes, payload %zu bytes", shown, countOf(plan.files.size(), "file").c_str(),
                 static_cast<unsigned long long>(plan.packageSize), payloadSize);
    // Zero stands for no installer, as the payload command passes it.
    if (installerSize) std::fprintf(out, ", installer %zu bytes", installerSize);
    std::fputc('\n', out);
}

}  // namespace

// Wraps the text in a failed status only to reuse addLines, so every line of the message gets its
// own program prefix.
void printProblems(const std::string& message) {
    std::vector<std::string> lines;
    addLines(Status::failure(message), lines);
    for (const std::string& line : lines) std::fprintf(stderr, "quendra-pack: %s\n", line.c_str());
}

// The 32-bit stub (not large-address aware) holds the whole package in one
// block of its 2 GiB address space, beside its image, which carries the
// payload. Measured under 32-bit Wine: a 560 MB package installs, one of
// 625 MB stops with "Not enough memory" (README.md gives the figures).
constexpr uint64_t largestMeasured32BitPackage = 560ull * 1000 * 1000;

void warnAbout32BitSize(const Bytes& stub, const PackagePlan& plan, const std::string& folder,
                        std::vector<std::string>& warnings) {
    pe::Image image;
    // No warning without a stub, for one that does not parse, or for a 64-bit image, which does
    // not share this address space limit.
    if (stub.empty() || !pe::parseImage(ByteView(stub), image) || image.pe32Plus) return;
    // Exactly 560,000,000 bytes passes without a warning. The figure shown is cut to whole
    // megabytes, so 625,900,000 reads as 625 MB.
    if (plan.packageSize <= largestMeasured32BitPackage) return;
    warnings.push_back(folder + ": the package is " + std::to_string(plan.packageSize / (1000 * 1000)) +
                       " MB: the 32-bit stub holds it whole in memory and may stop with \"Not enough memory\" "
                       "above 560 MB; for 64-bit Windows pack with the x86_64 stub (--stub quendra-stub-x86_64.exe)");
}

void printWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) std::fprintf(stderr, "quendra-pack: warning: %s\n", warning.c_str());
}

// Serves build, payload and check. All inputs are examined before any output is written, and
// faults pile up in problems, so one run reports them together. After that point each failure ends
// the run at once.
int runBuild(const Arguments& args, const CommandContext& context) {
    std::vector<std::string> problems, warnings;
    PackageOptions options = packageOptions(args, context, problems);
    // Must come before planPackage, because it adds the output's name to the files that the plan
    // leaves out.
    checkOutput(args, options, problems, warnings);
    Bytes stub;
    std::string stubPath;
    loadStub(args, context, stub, stubPath, problems);
    Branding branding;
    loadBranding(args, branding, problems);
    PackagePlan plan;
    // Runs even if there are problems already, so that faults in the folder appear in the same
    // report.
    addLines(planPackage(options, plan), problems);
    warnAbout32BitSize(stub, plan, options.folder, plan.warnings);
    if (args.command == "payload" && args.codePage == utf8CodePage)
        warnings.push_back("the names are stored in UTF-8: the manifest of the installer that embeds this payload "
                           "must declare UTF-8 as its active code page");
    const bool writes = args.command != "check" && !args.dryRun;
    // A run that writes nothing does its reading now, so that faults found in the files still join
    // the list below.
    if (!writes) checkWithoutWriting(args, stub, stubPath, branding, plan, problems);
    // These concern the command line and are shown in any case; the plan's own warnings wait until
    // it is known that there are no problems.
    printWarnings(warnings);
    if (!problems.empty()) {
        printProblems(Status::failure(problems).message);
        return exitFailure;
    }
    printWarnings(plan.warnings);
    if (!writes) {
        std::printf("%s: OK, %s, package %llu bytes (nothing written)\n", options.folder.c_str(),
                    countOf(plan.files.size(), "file").c_str(), static_cast<unsigned long long>(plan.packageSize));
        return exitSuccess;
    }
    Bytes payload;
    {
        // Lives only inside this block, so the progress display is finished before the output is
        // written and the summary printed.
        TerminalProgress progress("packing", host::standardErrorIsTerminal(), host::terminalColumns());
        Status status = compressPackage(
            plan, payload, [&progress](uint64_t done, uint64_t total) { progress.update(done, total); },
            [&progress](const std::string& phase) { progress.startPhase(phase); });
        if (!status) return printProblems(status.message), exitFailure;
    }
    if (args.command == "payload") {
        // A payload is data, so it is written without the executable flag that the installer gets.
        Status status = writeOutput(args, payload, false);
        if (!status) return printProblems(status.message), exitFailure;
        printSummary(args, plan, payload.size(), 0);
        return exitSuccess;
    }
    // Taken now because the payload is moved away on the next line, and the summary still needs
    // its size.
    const size_t payloadSize = payload.size();
    InjectionResult injected = makeInstaller(args, stub, std::move(payload), stubPath, branding);
    if (!injected.status) return printProblems(injected.status.message), exitFailure;
    printWarnings(injected.warnings);
    Status status = writeOutput(args, injected.image, true);
    if (!status) return printProblems(status.message), exitFailure;
    printSummary(args, plan, payloadSize, injected.image.size());
    return exitSuccess;
}
