// What list and verify print of a package as it is read, as text or JSON.
#pragma once

#include <cstdio>
#include <string>

#include "FileTime.h"
#include "Output.h"
#include "PackageInspector.h"

// "YYYY-MM-DD hh:mm:ss" in UTC.
std::string formatUtc(const FileTime& time);
// The same with the 100 ns ticks: "YYYY-MM-DD hh:mm:ss.fffffff".
std::string formatUtcTicks(const FileTime& time);
// ISO 8601 in UTC with the 100 ns ticks: "YYYY-MM-DDThh:mm:ss.fffffffZ".
std::string formatIso8601(const FileTime& time);

// list's text: the launch name and the column heads once the header is read,
// a line per entry as the table is read (size, the three times, name), then
// the totals. Verbose, of a read of the whole package with digests, each
// line comes as the entry's data ends, with the times to the 100 ns tick and
// the SHA-256 of the data.
class TextListing : public PackageSink {
public:
    explicit TextListing(FILE* out, bool verbose = false) : out_(out), verbose_(verbose) {}
    Status header(const InspectedPackage& package) override;
    Status tableEntry(const InspectedEntry& entry) override;
    Status entryEnd(const InspectedEntry& entry) override;
    void totals(const InspectedPackage& package) const;

private:
    Status line(const InspectedEntry& entry);

    FILE* out_;
    bool verbose_;
    int codePage_ = 0;
};

// The same in the command's JSON object, of a read of the whole package
// with digests: the kind, the code page and the launch name once the header
// is read, then "entries", each entry's name, size, times (ISO 8601 and
// FILETIME) and SHA-256 as its data ends, then the totals.
class JsonListing : public PackageSink {
public:
    explicit JsonListing(Report& report) : report_(report) {}
    Status header(const InspectedPackage& package) override;
    Status entryEnd(const InspectedEntry& entry) override;
    void totals(const InspectedPackage& package);

private:
    Report& report_;
    int codePage_ = 0;
};
