// What list, verify and extract share: how they read the file named on the
// command line.
#pragma once

#include "CommandLine.h"
#include "Json.h"
#include "Output.h"
#include "Packer.h"

// Names are read in --codepage, else in the code page the installer records.
inline ReadRequest readRequest(const Arguments& args, bool wholePackage) {
    ReadRequest request;
    request.codePage = codePageOf(args);
    request.useRecorded = !args.given("codepage");
    request.wholePackage = wholePackage;
    request.digests = args.given("json");
    return request;
}

// The report of a command that reads the file named first.
inline Report readingReport(const Arguments& args) {
    Report report;
    report.command = args.command;
    report.json = args.given("json");
    report.members = {{"file", jsonString(args.positional[0])}};
    return report;
}
