#include "ListingOutput.h"

#include <cstdint>

#include "Json.h"
#include "NameDisplay.h"
#include "NameEncoding.h"
#include "Plural.h"
#include "Sha256.h"

namespace {

struct CivilTime {
    int64_t year, month, day, hour, minute, second;
    uint32_t ticks;  // 100 ns within the second
};

// Civil date from days since 1970-01-01 (proleptic Gregorian).
CivilTime civilTime(const FileTime& time) {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    unixFromFileTime(time, seconds, nanoseconds);
    int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return CivilTime{year, month, day, rest / 3600, rest / 60 % 60, rest % 60, nanoseconds / 100};
}

std::string formatCivil(const FileTime& time, const char* format) {
    const CivilTime t = civilTime(time);
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<long long>(t.year), static_cast<long long>(t.month),
                  static_cast<long long>(t.day), static_cast<long long>(t.hour), static_cast<long long>(t.minute),
                  static_cast<long long>(t.second), static_cast<unsigned>(t.ticks));
    return text;
}

std::string jsonTime(const FileTime& time) {
    return jsonObject({{"utc", jsonString(formatIso8601(time))}, {"filetime", std::to_string(fileTimeValue(time))}});
}

std::string jsonEntry(const InspectedPackage& package, const InspectedEntry& item, int codePage) {
    const PackageEntry& e = item.entry;
    const std::string stored = fieldText(e.fileName);
    std::string hex;
    for (unsigned char c : stored) {
        char piece[4];
        std::snprintf(piece, sizeof piece, "%02x", c);
        hex += piece;
    }
    return jsonObject({{"name", jsonString(printableName(stored, codePage))},
                       {"name_bytes", jsonString(hex)},
                       {"size", std::to_string(e.sizeLow)},
                       {"created", jsonTime(e.creationTime)},
                       {"accessed", jsonTime(e.lastAccessTime)},
                       {"written", jsonTime(e.lastWriteTime)},
                       {"sha256", package.hasDigests ? jsonString(Sha256::hex(item.sha256)) : "null"}});
}

}  // namespace

std::string formatUtc(const FileTime& time) { return formatCivil(time, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld"); }

std::string formatIso8601(const FileTime& time) {
    return formatCivil(time, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%07uZ");
}

void printListing(const InspectedPackage& package, int codePage, FILE* out) {
    const std::string launch = fieldText(package.header.launchName);
    std::fprintf(out, "launch: %s\n", launch.empty() ? "(none)" : displayName(launch, codePage).c_str());
    std::fprintf(out, "%12s  %-19s  %-19s  %-19s  %s\n", "size", "created (UTC)", "accessed (UTC)",
                 "written (UTC)", "name");
    uint64_t total = 0;
    for (const InspectedEntry& item : package.entries) {
        const PackageEntry& e = item.entry;
        std::fprintf(out, "%12u  %s  %s  %s  %s\n", e.sizeLow, formatUtc(e.creationTime).c_str(),
                     formatUtc(e.lastAccessTime).c_str(), formatUtc(e.lastWriteTime).c_str(),
                     displayName(fieldText(e.fileName), codePage).c_str());
        total += e.sizeLow;
    }
    std::fprintf(out, "%s, %s; package %llu bytes, payload %llu bytes\n",
                 countOf(package.entries.size(), "file").c_str(), countOf(total, "byte").c_str(),
                 static_cast<unsigned long long>(package.packageSize),
                 static_cast<unsigned long long>(package.payloadSize));
}

std::string jsonListing(const InspectedPackage& package, int codePage) {
    return jsonObject(jsonListingMembers(package, codePage));
}

std::vector<std::pair<std::string, std::string>> jsonListingMembers(const InspectedPackage& package, int codePage) {
    std::vector<std::string> entries;
    uint64_t total = 0;
    for (const InspectedEntry& item : package.entries) {
        entries.push_back(jsonEntry(package, item, codePage));
        total += item.entry.sizeLow;
    }
    const std::string launch = fieldText(package.header.launchName);
    return {{"kind", jsonString(package.fromInstaller ? "installer" : "payload")},
                       {"code_page", codePage == asciiCodePage ? "null" : std::to_string(codePage)},
                       {"code_page_recorded", jsonBool(package.recordedCodePage >= 0)},
                       {"launch", launch.empty() ? "null" : jsonString(printableName(launch, codePage))},
                       {"files", std::to_string(package.entries.size())},
                       {"bytes", std::to_string(total)},
                       {"package_bytes", std::to_string(package.packageSize)},
                       {"payload_bytes", std::to_string(package.payloadSize)},
                       {"entries", jsonArray(entries)}};
}

