// extract: the entries of an installer or a payload written into a folder.
#include <cstdio>

#include "Commands.h"
#include "Plural.h"
#include "ReadingCommon.h"

namespace {

void extract(const Arguments& args, Report& report) {
    const std::string folder = args.value("directory");
    ExtractRequest request;
    request.names.assign(args.positional.begin() + 1, args.positional.end());
    request.overwrite = args.given("overwrite");
    request.toStandardOutput = args.given("to-stdout");
    ReadRequest read = readRequest(args, true);
    read.digests = false;
    const ExtractResult result = extractFile(args.positional[0], read, folder, request);
    report.add(result.status);
    report.members.push_back({"files", std::to_string(result.written)});
    if (report.ok() && !report.json && !request.toStandardOutput)
        std::printf("%s: extracted %s\n", folder.c_str(), countOf(result.written, "file").c_str());
}

}  // namespace

int runExtract(const Arguments& args) {
    Report report = readingReport(args);
    report.members.push_back({"folder", jsonString(args.value("directory"))});
    return runReported(report, [&] { extract(args, report); });
}
