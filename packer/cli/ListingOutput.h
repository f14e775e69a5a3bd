// What list prints for an inspected package, as text or JSON.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "FileTime.h"
#include "PackageInspector.h"

// "YYYY-MM-DD hh:mm:ss" in UTC.
std::string formatUtc(const FileTime& time);
// ISO 8601 in UTC with the 100 ns ticks: "YYYY-MM-DDThh:mm:ss.fffffffZ".
std::string formatIso8601(const FileTime& time);

// The launch name, one line per entry (size, the three times, name), totals.
void printListing(const InspectedPackage& package, int codePage, FILE* out);

// The same as one JSON object: the kind, the code page, the launch name,
// totals, and per entry its name, size, times (ISO 8601 and FILETIME) and
// SHA-256.
std::string jsonListing(const InspectedPackage& package, int codePage);
std::vector<std::pair<std::string, std::string>> jsonListingMembers(const InspectedPackage& package, int codePage);

