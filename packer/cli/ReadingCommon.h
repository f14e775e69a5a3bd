// What list, verify and extract share: how they read the file named on the
// command line.
#pragma once

#include "CommandLine.h"
#include "Output.h"
#include "Packer.h"

// Names are read in --codepage, else in the code page the installer records.
inline ReadRequest readRequest(const Arguments& args) {
    ReadRequest request;
    request.codePage = codePageOf(args);
    request.useRecorded = !args.given("codepage");
    return request;
}

// The report of a command that reads the file named first.
inline Report readingReport(const Arguments& args) {
    Report report(args.command, args.given("json"));
    report.about("file", args.positional[0]);
    return report;
}
