// extract: the entries of an installer or a payload written into a folder.
#include <cstdio>

#include "Commands.h"
#include "PackageExtractor.h"
#include "Plural.h"
#include "ReadingCommon.h"

namespace {

void extract(const Arguments& args, Report& report) {
    const std::string& path = args.positional[0];
    host::FileSource file;
    Status status = file.open(path);
    size_t written = 0;
    if (status) {
        ExtractRequest request;
        request.names.assign(args.positional.begin() + 1, args.positional.end());
        request.overwrite = args.overwrite;
        InspectedPackage package;
        ReadRequest read = readRequest(args, true);
        read.digests = false;
        status = extractPackage(file, path, read, args.folder, request, package, written);
    }
    report.add(status);
    report.members.push_back({"files", std::to_string(written)});
    if (report.ok() && !args.json) std::printf("%s: extracted %s\n", args.folder.c_str(), countOf(written, "file").c_str());
}

}  // namespace

int runExtract(const Arguments& args) {
    Report report = readingReport(args);
    report.members.push_back({"folder", jsonString(args.folder)});
    return runReported(report, [&] { extract(args, report); });
}
