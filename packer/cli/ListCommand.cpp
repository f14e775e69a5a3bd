// list: an installer's or a payload's launch name, entries and totals.
#include <cstdio>

#include "Commands.h"
#include "HostFiles.h"
#include "Json.h"
#include "ListingOutput.h"
#include "ReadingCommon.h"

// The entry table only; with --json, which gives every entry's SHA-256, the
// whole package.
int runList(const Arguments& args) {
    Report report = readingReport(args);
    host::FileSource file;
    InspectedPackage package;
    report.add(openAndInspect(args, readRequest(args, args.json), file, package));
    if (!report.ok()) return report.finish();
    if (args.json)
        for (auto& member : jsonListingMembers(package, package.codePage)) report.members.push_back(member);
    else printListing(package, package.codePage, stdout);
    return report.finish();
}
