// list: an installer's or a payload's launch name, entries and totals.
#include <cstdio>

#include "Commands.h"
#include "HostFiles.h"
#include "Json.h"
#include "ListingOutput.h"
#include "ReadingCommon.h"

// The entry table only, each entry printed as it is read; with --json,
// which gives every entry's SHA-256, the whole package.
int runList(const Arguments& args) {
    Report report = readingReport(args);
    return runReported(report, [&] {
        TextListing text(stdout);
        JsonListing json(report);
        ReadRequest request = readRequest(args, args.json);
        request.sink = args.json ? static_cast<PackageSink*>(&json) : &text;
        host::FileSource file;
        InspectedPackage package;
        const Status status = openAndInspect(args, request, file, package);
        report.add(status);
        if (status && args.json) json.totals(package);
        if (status && !args.json) text.totals(package);
    });
}
