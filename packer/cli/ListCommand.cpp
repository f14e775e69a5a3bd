// list: an installer's or a payload's launch name, entries and totals.
#include "Commands.h"
#include "ListingOutput.h"
#include "ReadingCommon.h"
#include "Rendering.h"

// The entry table only, each entry shown as it is read; with --json or -v,
// which give every entry's SHA-256, the whole package.
int runList(const Arguments& args, const CommandContext&) {
    Report report = readingReport(args);
    return runReported(report, [&] {
        const bool verbose = args.given("verbose");
        ListingOutput listing(report, verbose);
        ReadRequest request = readRequest(args);
        request.digests = report.json || verbose;
        request.sink = &listing;
        const ListResult result = listFile(args.positional[0], request);
        report.add(result.status);
        if (result.status) report.show(renderListTotals(result.package));
    });
}
