// What `list` prints and what `extract` writes for an inspected package.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "FileTime.h"
#include "PackageInspector.h"
#include "Status.h"

// "YYYY-MM-DD hh:mm:ss" in UTC.
std::string formatUtc(const FileTime& time);
// ISO 8601 in UTC with the 100 ns ticks: "YYYY-MM-DDThh:mm:ss.fffffffZ".
std::string formatIso8601(const FileTime& time);

// A stored name in UTF-8, or with \xNN escapes where the code page cannot
// decode it.
std::string printableName(const std::string& stored, int codePage);

// printableName, in double quotes (with \" and \\) when it would be
// ambiguous unquoted: empty, leading or trailing spaces, a control
// character, a byte the code page cannot decode, a quote or a backslash.
std::string displayName(const std::string& stored, int codePage);

// The launch name, one line per entry (size, the three times, name), totals.
void printListing(const InspectedPackage& package, int codePage, FILE* out);

// The same as one JSON object: the kind, the code page, the launch name,
// totals, and per entry its name, size, times (ISO 8601 and FILETIME) and
// SHA-256.
std::string jsonListing(const InspectedPackage& package, int codePage);
std::vector<std::pair<std::string, std::string>> jsonListingMembers(const InspectedPackage& package, int codePage);

struct ExtractRequest {
    std::vector<std::string> names;  // UTF-8, letter case ignored; empty: every entry
    bool overwrite = false;          // replace files and symbolic links that exist
};

// Reads the package of `file` as `read` asks (the whole package, whatever
// it says), and writes the requested entries into `folder` (created if
// missing) with their stored times as their data passes. Refuses, before
// writing anything, a name that matches no entry, (unless asked) a file or
// symbolic link that exists, and a folder, device, FIFO or socket of an
// entry's name, every one in one message. Each file is written beside its
// name first and renamed over it only when the whole package has been read
// and found sound: a symbolic link is replaced, never written through, and
// on any failure the files that were there stay as they were and nothing
// half-written is left. Faults of the package are named after `fileName`.
// `written` counts the files.
Status extractPackage(const ByteSource& file, const std::string& fileName, ReadRequest read, const std::string& folder,
                      const ExtractRequest& request, InspectedPackage& package, size_t& written);
