// One renderer per result of the front door (Packer.h): each turns its
// result into its text and into its members of the --json object, so that
// the two forms come from one piece of code. A renderer only makes them;
// Output.h's Report shows them.
#pragma once

#include <string>

#include "Output.h"
#include "Packer.h"

// build and payload: what was written (the text once it is, on standard
// error when the installer went to standard output).
Rendered renderBuild(const BuildRequest& request, const BuildResult& result);
// check and --dry-run.
Rendered renderCheck(const BuildRequest& request, const BuildResult& result);

// list, and verify's JSON, as the package is read: the header (the launch
// name and the column heads; the kind, the code page and the launch name),
// each entry (a line; an item of "entries"), and the totals.
Rendered renderListingHeader(const ListedPackage& package, bool verbose);
struct RenderedEntry {
    std::string text;  // its line
    std::string json;  // its object
};
RenderedEntry renderEntry(const ListedEntry& entry, bool verbose);
Rendered renderListTotals(const ListedPackage& package);

Rendered renderVerify(const std::string& path, const VerifyResult& result);

Rendered renderExtract(const std::string& folder, const ExtractRequest& request, const ExtractResult& result);

// smoke, when smoke.py did not run or did not answer: its outcome.
Rendered renderSmoke(const SmokeRequest& request, const SmokeResult& result);
