// What `list` prints and what `extract` writes for an inspected package.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "FileTime.h"
#include "PackageInspector.h"
#include "Status.h"

// "YYYY-MM-DD hh:mm:ss" in UTC.
std::string formatUtc(const FileTime& time);

// A stored name in UTF-8, or with \xNN escapes where the code page cannot
// decode it.
std::string printableName(const std::string& stored, int codePage);

// The launch name, one line per entry (size, the three times, name), totals.
void printListing(const InspectedPackage& package, int codePage, FILE* out);

// Writes every entry into `folder` (created if missing) with its stored
// times; on a failure removes what it wrote. `written` counts the files.
Status extractPackage(const InspectedPackage& package, int codePage, const std::string& folder, size_t& written);
