// What list, verify and extract share: how they read the file named on the
// command line.
#pragma once

#include "CommandLine.h"
#include "HostFiles.h"
#include "Json.h"
#include "Output.h"
#include "PackageInspector.h"

// Names are read in --codepage, else in the code page the installer records.
inline ReadRequest readRequest(const Arguments& args, bool wholePackage) {
    ReadRequest request;
    request.codePage = args.codePage;
    request.useRecorded = !args.codePageGiven;
    request.wholePackage = wholePackage;
    request.digests = args.json;
    return request;
}

// Opens the file and reads its package as `request` asks; the package's
// faults name the file.
inline Status openAndInspect(const Arguments& args, const ReadRequest& request, host::FileSource& file,
                             InspectedPackage& package) {
    const std::string& path = args.positional[0];
    Status status = file.open(path);
    if (!status) return status;
    return aboutPath(path, inspectSource(file, request, package));
}

// The report of a command that reads the file named first.
inline Report readingReport(const Arguments& args) {
    Report report;
    report.command = args.command;
    report.json = args.json;
    report.members = {{"file", jsonString(args.positional[0])}};
    return report;
}
