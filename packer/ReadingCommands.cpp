// list, verify and extract: an installer or a payload read back.
#include <cstdio>

#include "Commands.h"
#include "HostFiles.h"
#include "PackageCommands.h"
#include "PackageInspector.h"

namespace {

// Each line of a failure's message, after "PATH: ".
Status namingFile(const std::string& path, const Status& status) {
    std::string text = path + ": ";
    for (char c : status.message) text += c == '\n' ? "\n" + path + ": " : std::string(1, c);
    return Status::failure(text);
}

Status loadAndInspect(const std::string& path, int codePage, InspectedPackage& package) {
    Bytes file;
    Status status = host::readWholeFile(path, file);
    if (!status) return status;
    status = inspectFile(file, codePage, package);
    return status ? status : namingFile(path, status);
}

}  // namespace

int runList(const Arguments& args) {
    InspectedPackage package;
    Status status = loadAndInspect(args.positional[0], args.codePage, package);
    if (!status) return printProblems(status.message), exitFailure;
    printListing(package, args.codePage, stdout);
    return exitSuccess;
}

int runVerify(const Arguments& args) {
    InspectedPackage package;
    Status status = loadAndInspect(args.positional[0], args.codePage, package);
    if (!status) return printProblems(status.message), exitFailure;
    std::printf("%s: OK (%s, %zu files, package %zu bytes, payload %llu bytes)\n", args.positional[0].c_str(),
                package.fromInstaller ? "installer" : "payload", package.entries.size(), package.package.size(),
                static_cast<unsigned long long>(package.payloadSize));
    return exitSuccess;
}

int runExtract(const Arguments& args) {
    InspectedPackage package;
    Status status = loadAndInspect(args.positional[0], args.codePage, package);
    if (!status) return printProblems(status.message), exitFailure;
    size_t written = 0;
    status = extractPackage(package, args.codePage, args.folder, written);
    if (!status) return printProblems(status.message), exitFailure;
    std::printf("%s: extracted %zu files\n", args.folder.c_str(), written);
    return exitSuccess;
}
