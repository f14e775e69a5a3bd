// What a read shows of a package, in the front door's terms (Packer.h): the
// package and each entry with its names and times in the forms they are
// shown in, handed to a ListingSink as the read passes.
#pragma once

#include "PackageInspector.h"
#include "Packer.h"

ListedPackage listedPackage(const InspectedPackage& package);
ListedEntry listedEntry(const InspectedEntry& entry, int codePage);

// A read's sink that hands the package to a ListingSink: each entry as the
// table gives it, or, with digests, once its data is read. With no
// ListingSink it takes no part in a read.
class ListingFeed : public PackageSink {
public:
    ListingFeed(ListingSink* sink, bool digests) : sink_(sink), digests_(digests) {}
    Status header(const InspectedPackage& package) override;
    Status tableEntry(const InspectedEntry& entry) override;
    Status entryEnd(const InspectedEntry& entry) override;

private:
    ListingSink* sink_;
    bool digests_;
    int codePage_ = asciiCodePage;
};
