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

std::string jsonEntry(const InspectedEntry& item, int codePage) {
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
                       {"sha256", jsonString(Sha256::hex(item.sha256))}});
}

}  // namespace

std::string formatUtc(const FileTime& time) { return formatCivil(time, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld"); }

std::string formatUtcTicks(const FileTime& time) {
    return formatCivil(time, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%07u");
}

std::string formatIso8601(const FileTime& time) {
    return formatCivil(time, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%07uZ");
}

Status TextListing::header(const InspectedPackage& package) {
    codePage_ = package.codePage;
    const std::string launch = fieldText(package.header.launchName);
    std::fprintf(out_, "launch: %s\n", launch.empty() ? "(none)" : displayName(launch, codePage_).c_str());
    const int width = verbose_ ? 27 : 19;
    std::fprintf(out_, "%12s  %-*s  %-*s  %-*s  %s%s\n", "size", width, "created (UTC)", width, "accessed (UTC)", width,
                 "written (UTC)", verbose_ ? "sha256                                                            " : "",
                 "name");
    return Status::success();
}

Status TextListing::tableEntry(const InspectedEntry& item) { return verbose_ ? Status::success() : line(item); }

Status TextListing::entryEnd(const InspectedEntry& item) { return verbose_ ? line(item) : Status::success(); }

Status TextListing::line(const InspectedEntry& item) {
    const PackageEntry& e = item.entry;
    auto time = [this](const FileTime& t) { return verbose_ ? formatUtcTicks(t) : formatUtc(t); };
    std::fprintf(out_, "%12u  %s  %s  %s  %s%s%s\n", e.sizeLow, time(e.creationTime).c_str(),
                 time(e.lastAccessTime).c_str(), time(e.lastWriteTime).c_str(),
                 verbose_ ? Sha256::hex(item.sha256).c_str() : "", verbose_ ? "  " : "",
                 displayName(fieldText(e.fileName), codePage_).c_str());
    return std::ferror(out_) ? standardOutputStatus() : Status::success();
}

void TextListing::totals(const InspectedPackage& package) const {
    std::fprintf(out_, "%s, %s; package %llu bytes, payload %llu bytes\n", countOf(package.fileCount, "file").c_str(),
                 countOf(package.dataBytes, "byte").c_str(), static_cast<unsigned long long>(package.packageSize),
                 static_cast<unsigned long long>(package.payloadSize));
}

Status JsonListing::header(const InspectedPackage& package) {
    codePage_ = package.codePage;
    const std::string launch = fieldText(package.header.launchName);
    report_.members.push_back({"kind", jsonString(package.fromInstaller ? "installer" : "payload")});
    report_.members.push_back({"architecture", package.fromInstaller ? jsonString(package.architecture) : "null"});
    report_.members.push_back({"code_page", codePage_ == asciiCodePage ? "null" : std::to_string(codePage_)});
    report_.members.push_back({"code_page_recorded", jsonBool(package.recordedCodePage >= 0)});
    report_.members.push_back({"launch", launch.empty() ? "null" : jsonString(printableName(launch, codePage_))});
    report_.openArray("entries");
    return Status::success();
}

Status JsonListing::entryEnd(const InspectedEntry& item) {
    report_.arrayItem(jsonEntry(item, codePage_));
    return std::ferror(stdout) ? standardOutputStatus() : Status::success();
}

void JsonListing::totals(const InspectedPackage& package) {
    report_.members.push_back({"files", std::to_string(package.fileCount)});
    report_.members.push_back({"bytes", std::to_string(package.dataBytes)});
    report_.members.push_back({"package_bytes", std::to_string(package.packageSize)});
    report_.members.push_back({"payload_bytes", std::to_string(package.payloadSize)});
}
