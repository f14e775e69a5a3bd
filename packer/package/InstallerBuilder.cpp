// build, payload and check (Packer.h): the checks before any work, then the
// payload compressed, put into the stub and written.
#include <cstdlib>

#include "Branding.h"
#include "HostFiles.h"
#include "NameEncoding.h"
#include "PackageWriter.h"
#include "Packer.h"
#include "PayloadEncoder.h"
#include "PeImage.h"
#include "ResourceInjector.h"
#include "StubCheck.h"

namespace {

constexpr uint64_t megabyte = 1000 * 1000;

// The 32-bit stub holds the whole package in one block of memory, beside its
// image, which carries the payload. Measured under emulated 32-bit Wine
// (README.md, tools/measure_i686_limit.py), the largest package it installs:
// in the 2 GB of address space 32-bit Windows gives it, and in the 4 GB that
// 64-bit Windows gives a large-address aware program, of a package that
// compresses to nearly nothing and of one that does not compress.
constexpr uint64_t largestOn32BitWindows = 560 * megabyte;
constexpr uint64_t largestCompressibleOn64BitWindows = 2000 * megabyte;
constexpr uint64_t largestIncompressibleOn64BitWindows = 1060 * megabyte;

// What the checks found, for the steps after them.
struct PreparedBuild {
    PackagePlan plan;
    std::string stubPath;
    Bytes stub;
    Branding branding;
    std::optional<FileTime> latestTime;     // every later time is stored as it
    std::optional<uint32_t> timeDateStamp;  // the installer's PE header time stamp; else the stub's
    std::vector<Problem> warnings;          // the plan's, the stub's and the output's
};

// The latest SOURCE_DATE_EPOCH that a build of `kind` stores, and that
// bound in words.
int64_t latestSourceDateEpoch(BuildKind kind) {
    return kind == BuildKind::installer ? int64_t{0xFFFFFFFF} : latestUnixSecondOfFileTime;
}

Status sourceDateEpochRefused(const std::string& text, BuildKind kind) {
    const char* bound = kind == BuildKind::installer
                            ? " (2106-02-07 06:28:15 UTC, the last second a PE header's time stamp holds)"
                            : " (in the year 30828, the last second a FILETIME holds)";
    return Status::failure("SOURCE_DATE_EPOCH must be a number of seconds since 1970 from 0 to " +
                           std::to_string(latestSourceDateEpoch(kind)) + bound + ", not '" + text + "'");
}

// SOURCE_DATE_EPOCH caps every stored time and, for an installer, is its
// PE header's time stamp.
Status applySourceDateEpoch(const BuildRequest& request, PreparedBuild& prepared) {
    if (!request.sourceDateEpoch) return Status::success();
    const int64_t seconds = *request.sourceDateEpoch;
    if (seconds < 0 || seconds > latestSourceDateEpoch(request.kind))
        return sourceDateEpochRefused(std::to_string(seconds), request.kind);
    prepared.latestTime = fileTimeFromUnix(seconds, 0);
    if (request.kind == BuildKind::installer) prepared.timeDateStamp = static_cast<uint32_t>(seconds);
    return Status::success();
}

// --stub, else the first candidate that exists; "" when none does.
std::string findStub(const BuildRequest& request) {
    if (!request.stubPath.empty()) return request.stubPath;
    for (const std::string& candidate : request.stubCandidates)
        if (!candidate.empty() && host::pathExists(candidate)) return candidate;
    return "";
}

// The file `output` is written to: `output` itself, or the file a chain of
// symbolic links at it ends at. Only a regular file is replaced; anything
// else is refused, naming it.
Status findOutputFile(const std::string& output, std::string& file) {
    std::string linkText;
    Status status = host::resolveLinks(output, file, linkText);
    if (!status) return status;
    const host::ItemKind kind = host::itemKind(file);
    if (kind == host::ItemKind::file) return Status::success();
    const std::string named = linkText.empty() ? "is " : "is a symbolic link to " + linkText + ", ";
    if (kind == host::ItemKind::missing) {
        if (linkText.empty()) return Status::success();
        return Status::failure(output, named + "which does not exist");
    }
    if (kind == host::ItemKind::folder) return Status::failure(output, named + "a folder; name the file to write");
    return Status::failure(output, named + host::describeKind(kind) +
                                       "; only a regular file is replaced: to write to it, give -o - and redirect "
                                       "standard output to it");
}

// An output in the source folder would replace one of the files packed,
// or be packed itself by the next build.
void refuseIfInFolder(const std::string& output, const std::string& named, const PackageOptions& options,
                      std::vector<Problem>& problems) {
    if (!host::sameFolder(host::parentFolder(output), options.folder)) return;
    problems.push_back({named, (output == named ? std::string("lies") : "is a link to " + output + ", which lies") +
                                   " inside the source folder " + options.folder +
                                   ": the installer would be packed, or replace a file being packed; write it "
                                   "outside the folder"});
}

// Where the output goes, checked before any work.
void checkOutput(const BuildRequest& request, const PackageOptions& options, std::vector<Problem>& problems) {
    if (writesStandardOutput(request)) {
        if (host::standardOutputIsTerminal())
            problems.push_back({"", "standard output is a terminal: redirect it (-o - >FILE) or give -o FILE"});
        return;
    }
    const std::string& output = request.output;
    if (output.empty()) return;
    const std::string parent = host::parentFolder(output);
    if (!parent.empty() && !host::pathExists(parent))
        return problems.push_back({output, "no such folder " + parent + " for the output"});
    if (!parent.empty() && !host::isFolder(parent)) return problems.push_back({output, parent + " is not a folder"});
    std::string file;
    Status status = findOutputFile(output, file);
    if (!status) return addProblems(status, problems);
    const size_t before = problems.size();
    refuseIfInFolder(output, output, options, problems);
    if (file != output && problems.size() == before) refuseIfInFolder(file, output, options, problems);
}

// Finds, reads and checks the stub, when the request makes an installer.
void loadStub(const BuildRequest& request, PreparedBuild& prepared, std::vector<Problem>& problems) {
    if (request.kind != BuildKind::installer) return;
    prepared.stubPath = findStub(request);
    const std::string& path = prepared.stubPath;
    if (path.empty()) {
        problems.push_back({"", "no stub found for " + request.architecture +
                                    "; give one with --stub STUB (see quendra-pack build --help)"});
        return;
    }
    Status status = host::readWholeFile(path, prepared.stub);
    if (status) status = checkStubImage(prepared.stub, path);
    if (status) status = checkQuendraStub(prepared.stub, path);
    pe::Image image;
    if (status && request.stubPath.empty() && pe::parseImage(ByteView(prepared.stub), image) &&
        pe::machineName(image.machine) != request.architecture)
        status = Status::failure(path, "is the stub for " + request.architecture + ", but a program for " +
                                           pe::machineName(image.machine));
    addProblems(status, problems);
}

Status checkManifestFor(const Bytes& manifest, int codePage) {
    Status status = checkManifest(manifest);
    if (!status) return status;
    if (codePage != utf8CodePage) return checkNamesMode(codePage, activeCodePageOf(manifest));
    Bytes declared = manifest;
    return declareUtf8CodePage(declared);
}

// Reads the files of the icon and the manifest and checks every branding
// part, so that a fault names its own file before any work.
void loadBranding(const BuildRequest& request, Branding& branding, std::vector<Problem>& problems) {
    auto load = [&](const std::string& path, Bytes& into, auto check) {
        if (path.empty()) return;
        Status status = host::readWholeFile(path, into);
        if (status) status = check(into);
        addProblems(aboutPath(path, status), problems);
    };
    load(request.iconPath, branding.icon, [](const Bytes& icon) {
        std::vector<pe::ResourceItem> scratch;
        return replaceIconGroup(scratch, 1, icon);
    });
    const int codePage = request.package.codePage;
    load(request.manifestPath, branding.manifest,
         [codePage](const Bytes& manifest) { return checkManifestFor(manifest, codePage); });
    branding.utf8CodePage = codePage == utf8CodePage;
    branding.versionInfo = request.versionInfo;
    Bytes scratch;
    addProblems(makeVersionInfo(branding.versionInfo, scratch), problems);
}

void warnAbout32BitSize(PreparedBuild& prepared, const std::string& folder) {
    pe::Image image;
    if (prepared.stub.empty() || !pe::parseImage(ByteView(prepared.stub), image) || image.pe32Plus) return;
    if (prepared.plan.packageSize <= largestOn32BitWindows) return;
    const auto inMegabytes = [](uint64_t bytes) { return std::to_string(bytes / megabyte) + " MB"; };
    prepared.warnings.push_back(
        {folder, "the package is " + inMegabytes(prepared.plan.packageSize) +
                     ": the 32-bit stub holds it whole in memory and may stop with \"Not enough memory\"; it "
                     "installs up to " + inMegabytes(largestOn32BitWindows) + " on 32-bit Windows, and on 64-bit "
                     "Windows up to " + inMegabytes(largestCompressibleOn64BitWindows) +
                     " of a package that compresses well and " + inMegabytes(largestIncompressibleOn64BitWindows) +
                     " of one that does not; for 64-bit Windows pack with the x86_64 stub (--arch x86_64)"});
}

// The payload in a copy of the stub, with the code page and the entries'
// checksums recorded beside it.
InjectionResult inject(const BuildRequest& request, const PreparedBuild& prepared, Bytes payload,
                       const std::vector<uint32_t>& checksums) {
    const int codePage = request.package.codePage;
    const Branding& branding = prepared.branding;
    return injectPayload(prepared.stub, std::move(payload), prepared.stubPath,
                         [codePage, &branding, &checksums](std::vector<pe::ResourceItem>& items) {
                             replaceResource(items, codePageResource(codePage));
                             replaceResource(items, checksumsResource(checksums));
                             return applyBranding(items, branding);
                         },
                         prepared.timeDateStamp);
}

Status checkInstallerSize(const BuildRequest& request, const PreparedBuild& prepared) {
    std::vector<uint32_t> checksums(prepared.plan.files.size());
    const InjectionResult smallest = inject(request, prepared, Bytes(1, 0), checksums);
    if (!smallest.status) return smallest.status;
    uint64_t bound = 0;
    Status status = installerSizeBound(prepared.stub, smallest.image,
                                       payloadSizeBound(prepared.plan.packageSize), bound);
    if (status && bound < installerSizeLimit) return status;
    Bytes payload;
    status = compressPackage(prepared.plan, request.compression, payload, nullptr, &checksums);
    if (!status) return status;
    return inject(request, prepared, std::move(payload), checksums).status;
}

// Checks everything that needs no compression, reporting every problem.
Status checkBeforeWork(const BuildRequest& request, PreparedBuild& prepared) {
    std::vector<Problem> problems;
    const PackageOptions& options = request.package;
    addProblems(applySourceDateEpoch(request, prepared), problems);
    checkOutput(request, options, problems);
    loadStub(request, prepared, problems);
    loadBranding(request, prepared.branding, problems);
    addProblems(planPackage(options, prepared.plan, prepared.latestTime), problems);
    prepared.warnings.insert(prepared.warnings.end(), prepared.plan.warnings.begin(), prepared.plan.warnings.end());
    if (!problems.empty()) return Status::of(problems);
    warnAbout32BitSize(prepared, options.folder);
    if (request.kind == BuildKind::payload && options.codePage == utf8CodePage)
        prepared.warnings.push_back({"", "the names are stored in UTF-8: the manifest of the installer that embeds "
                                         "this payload must declare UTF-8 as its active code page"});
    return Status::success();
}

// Writes `bytes` to the request's output, looked at again just before it is
// replaced: standard output, or a temporary file beside the file that the
// output names (through its links) renamed over it.
Status writeOutput(const BuildRequest& request, const Bytes& bytes, bool executable) {
    if (writesStandardOutput(request)) return host::writeStandardOutput(bytes);
    std::string file;
    Status status = findOutputFile(request.output, file);
    if (!status) return status;
    return host::writeFileAtomically(file, bytes, executable);
}

// The payload made, put into the stub unless only the payload is asked for,
// and written.
Status makeAndWrite(const BuildRequest& request, const PreparedBuild& prepared, const ProgressCallback& progress,
                    BuildResult& result) {
    Bytes payload;
    std::vector<uint32_t> checksums;
    if (progress) progress(0, prepared.plan.packageSize);
    Status status = compressPackage(prepared.plan, request.compression, payload, progress, &checksums);
    if (!status) return status;
    result.payloadBytes = payload.size();
    if (request.kind == BuildKind::payload) return writeOutput(request, payload, false);
    InjectionResult injected = inject(request, prepared, std::move(payload), checksums);
    if (!injected.status) return injected.status;
    result.warnings.insert(result.warnings.end(), injected.warnings.begin(), injected.warnings.end());
    result.installerBytes = injected.image.size();
    return writeOutput(request, injected.image, true);
}

// The checks before any work, into `result`; true when they passed.
bool prepare(const BuildRequest& request, const BuildFeedback& feedback, PreparedBuild& prepared,
             BuildResult& result) {
    result.status = checkBeforeWork(request, prepared);
    result.warnings = prepared.warnings;
    if (!result.status) return false;
    result.checked = true;
    result.files = prepared.plan.files.size();
    result.packageBytes = prepared.plan.packageSize;
    if (feedback.checked) feedback.checked(result.warnings);
    return true;
}

}  // namespace

Status parseSourceDateEpoch(const std::string& text, BuildKind kind, int64_t& seconds) {
    const std::string latest = std::to_string(latestSourceDateEpoch(kind));
    // Leading zeros aside, more digits than the bound has is past it: strtoll never overflows here.
    const size_t first = text.find_first_not_of('0');
    const size_t digits = first == std::string::npos ? 1 : text.size() - first;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || digits > latest.size())
        return sourceDateEpochRefused(text, kind);
    seconds = std::strtoll(text.c_str(), nullptr, 10);
    if (seconds > latestSourceDateEpoch(kind)) return sourceDateEpochRefused(text, kind);
    return Status::success();
}

bool writesStandardOutput(const BuildRequest& request) { return request.output == "-"; }

BuildResult buildPackage(const BuildRequest& request, const BuildFeedback& feedback) {
    BuildResult result;
    PreparedBuild prepared;
    if (prepare(request, feedback, prepared, result))
        result.status = makeAndWrite(request, prepared, feedback.progress, result);
    return result;
}

BuildResult checkPackage(const BuildRequest& request, const BuildFeedback& feedback) {
    BuildResult result;
    PreparedBuild prepared;
    if (!prepare(request, feedback, prepared, result)) return result;
    result.status = readEveryFile(prepared.plan);
    if (result.status && request.kind == BuildKind::installer) result.status = checkInstallerSize(request, prepared);
    return result;
}
