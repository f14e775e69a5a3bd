#include "InstallerBuilder.h"

#include "HostFiles.h"
#include "NameEncoding.h"
#include "PayloadEncoder.h"
#include "PeImage.h"
#include "ResourceInjector.h"
#include "StubCheck.h"

namespace {

bool writesStandardOutput(const BuildRequest& request) { return request.output == "-"; }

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

// An output in the source folder is left out of the package.
void skipIfInFolder(const std::string& output, PackageOptions& options, std::vector<Problem>& warnings) {
    if (!host::sameFolder(host::parentFolder(output), options.folder)) return;
    options.skippedNames.push_back(host::baseName(output));
    warnings.push_back({output, "the output lies inside the source folder " + options.folder + "; it is not packed"});
}

// Where the output goes, checked before any work.
void checkOutput(const BuildRequest& request, PackageOptions& options, std::vector<Problem>& problems,
                 std::vector<Problem>& warnings) {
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
    skipIfInFolder(output, options, warnings);
    if (file != output) skipIfInFolder(file, options, warnings);
}

// Reads and checks the stub, when the request makes an installer.
void loadStub(const BuildRequest& request, Bytes& stub, std::vector<Problem>& problems) {
    if (request.kind != BuildKind::installer) return;
    if (request.stubPath.empty()) {
        problems.push_back({"", "no stub found; give one with --stub STUB (see quendra-pack build --help)"});
        return;
    }
    Status status = host::readWholeFile(request.stubPath, stub);
    if (status) status = checkStubImage(stub, request.stubPath);
    if (status) status = checkQuendraStub(stub, request.stubPath);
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
    if (prepared.plan.packageSize <= largestMeasured32BitPackage) return;
    const std::string size = std::to_string(prepared.plan.packageSize / (1000 * 1000));
    prepared.warnings.push_back({folder, "the package is " + size +
                                             " MB: the 32-bit stub holds it whole in memory and may stop with \"Not "
                                             "enough memory\" above 560 MB; for 64-bit Windows pack with the x86_64 "
                                             "stub (--stub quendra-stub-x86_64.exe)"});
}

InjectionResult inject(const BuildRequest& request, const PreparedBuild& prepared, Bytes payload) {
    const int codePage = request.package.codePage;
    const Branding& branding = prepared.branding;
    return injectPayload(prepared.stub, std::move(payload), request.stubPath,
                         [codePage, &branding](std::vector<pe::ResourceItem>& items) {
                             replaceResource(items, codePageResource(codePage));
                             return applyBranding(items, branding);
                         },
                         request.timeDateStamp);
}

Status checkInstallerSize(const BuildRequest& request, const PreparedBuild& prepared) {
    const InjectionResult smallest = inject(request, prepared, Bytes(1, 0));
    if (!smallest.status) return smallest.status;
    uint64_t bound = 0;
    Status status = installerSizeBound(prepared.stub, smallest.image,
                                       payloadSizeBound(prepared.plan.packageSize), bound);
    if (status && bound < installerSizeLimit) return status;
    Bytes payload;
    status = compressPackage(prepared.plan, request.compression, payload, nullptr);
    if (!status) return status;
    return inject(request, prepared, std::move(payload)).status;
}

}  // namespace

Status prepareBuild(const BuildRequest& request, PreparedBuild& prepared) {
    prepared = PreparedBuild{};
    std::vector<Problem> problems;
    PackageOptions options = request.package;
    checkOutput(request, options, problems, prepared.warnings);
    loadStub(request, prepared.stub, problems);
    loadBranding(request, prepared.branding, problems);
    addProblems(planPackage(options, prepared.plan), problems);
    if (!problems.empty()) return Status::of(problems);
    prepared.warnings.insert(prepared.warnings.end(), prepared.plan.warnings.begin(), prepared.plan.warnings.end());
    warnAbout32BitSize(prepared, options.folder);
    if (request.kind == BuildKind::payload && options.codePage == utf8CodePage)
        prepared.warnings.push_back({"", "the names are stored in UTF-8: the manifest of the installer that embeds "
                                         "this payload must declare UTF-8 as its active code page"});
    return Status::success();
}

Status checkWithoutWriting(const BuildRequest& request, const PreparedBuild& prepared) {
    Status status = readEveryFile(prepared.plan);
    if (!status || request.kind != BuildKind::installer) return status;
    return checkInstallerSize(request, prepared);
}

Status makeInstaller(const BuildRequest& request, const PreparedBuild& prepared, Bytes payload, Bytes& installer,
                     std::vector<Problem>& warnings) {
    InjectionResult injected = inject(request, prepared, std::move(payload));
    if (!injected.status) return injected.status;
    warnings.insert(warnings.end(), injected.warnings.begin(), injected.warnings.end());
    installer = std::move(injected.image);
    return Status::success();
}

Status writeOutput(const BuildRequest& request, const Bytes& bytes, bool executable) {
    if (writesStandardOutput(request)) return host::writeStandardOutput(bytes);
    std::string file;
    Status status = findOutputFile(request.output, file);
    if (!status) return status;
    return host::writeFileAtomically(file, bytes, executable);
}
