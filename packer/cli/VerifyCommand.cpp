// verify: the payload checked under the stub's rules and, for an installer,
// the stub, its checksum, its signature and how it stores names.
#include "Commands.h"
#include "ListingOutput.h"
#include "ReadingCommon.h"
#include "Rendering.h"

// With --json, each entry is in the object as it is read.
int runVerify(const Arguments& args, const CommandContext&) {
    Report report = readingReport(args);
    return runReported(report, [&] {
        ListingOutput listing(report, false);
        ReadRequest request = readRequest(args);
        request.digests = report.json;
        if (report.json) request.sink = &listing;
        const VerifyResult result = verifyFile(args.positional[0], request);
        report.add(result.status);
        report.show(renderVerify(args.positional[0], result));
    });
}
