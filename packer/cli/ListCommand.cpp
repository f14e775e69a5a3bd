// list: an installer's or a payload's launch name, entries and totals.
#include <cstdio>

#include "Commands.h"
#include "ListingOutput.h"
#include "ReadingCommon.h"

// The entry table only, each entry printed as it is read; with --json or
// -v, which give every entry's SHA-256, the whole package.
int runList(const Arguments& args) {
    Report report = readingReport(args);
    return runReported(report, [&] {
        const bool verbose = args.given("verbose");
        TextListing text(stdout, verbose);
        JsonListing json(report);
        ReadRequest request = readRequest(args, report.json || verbose);
        request.digests = report.json || verbose;
        request.sink = report.json ? static_cast<PackageSink*>(&json) : &text;
        const ReadResult result = listFile(args.positional[0], request);
        report.add(result.status);
        if (result.status && report.json) json.totals(result.package);
        if (result.status && !report.json) text.totals(result.package);
    });
}
