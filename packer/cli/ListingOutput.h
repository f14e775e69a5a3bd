// What list and verify show of a package as it is read: each part rendered
// (Rendering.h) and shown through the report as it passes, a line of text
// or an item of the JSON object's "entries".
#pragma once

#include "Output.h"
#include "Packer.h"

class ListingOutput : public ListingSink {
public:
    // Verbose: each time to its 100 ns tick, and each entry's SHA-256.
    ListingOutput(Report& report, bool verbose) : report_(report), verbose_(verbose) {}
    Status header(const ListedPackage& package) override;
    Status entry(const ListedEntry& entry) override;

private:
    Report& report_;
    bool verbose_;
};
