#include "PackageCommands.h"

#include <cstdint>
#include <vector>

#include "HostFiles.h"
#include "NameEncoding.h"

// Civil date from days since 1970-01-01 (proleptic Gregorian).
std::string formatUtc(const FileTime& time) {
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
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return text;
}

std::string printableName(const std::string& stored, int codePage) {
    std::string utf8;
    if (decodeName(stored, codePage, utf8).ok) return utf8;
    std::string escaped;
    for (unsigned char c : stored) {
        char hex[8];
        std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
        escaped += hex;
    }
    return escaped;
}

void printListing(const InspectedPackage& package, int codePage, FILE* out) {
    std::fprintf(out, "launch: %s\n", printableName(fieldText(package.header.launchName), codePage).c_str());
    std::fprintf(out, "%12s  %-19s  %-19s  %-19s  %s\n", "size", "created (UTC)", "accessed (UTC)",
                 "written (UTC)", "name");
    uint64_t total = 0;
    for (const InspectedEntry& item : package.entries) {
        const PackageEntry& e = item.entry;
        std::fprintf(out, "%12u  %s  %s  %s  %s\n", e.sizeLow, formatUtc(e.creationTime).c_str(),
                     formatUtc(e.lastAccessTime).c_str(), formatUtc(e.lastWriteTime).c_str(),
                     printableName(fieldText(e.fileName), codePage).c_str());
        total += e.sizeLow;
    }
    std::fprintf(out, "%zu files, %llu bytes; package %zu bytes, payload %llu bytes\n", package.entries.size(),
                 static_cast<unsigned long long>(total), package.package.size(),
                 static_cast<unsigned long long>(package.payloadSize));
}

Status extractPackage(const InspectedPackage& package, int codePage, const std::string& folder, size_t& written) {
    Status status;
    std::vector<std::string> hostNames;
    for (const InspectedEntry& item : package.entries) {
        std::string name;
        status = decodeName(fieldText(item.entry.fileName), codePage, name);
        if (!status)
            return Status::failure("'" + printableName(fieldText(item.entry.fileName), codePage) + "': " +
                                   status.message);
        hostNames.push_back(name);
    }
    status = host::makeFolder(folder);
    if (!status) return status;
    std::vector<std::string> paths;
    for (size_t i = 0; i < package.entries.size(); ++i) {
        const PackageEntry& e = package.entries[i].entry;
        const std::string path = host::joinPath(folder, hostNames[i]);
        const host::FileTimes times{e.creationTime, e.lastAccessTime, e.lastWriteTime};
        status = host::writeFileWithTimes(path, package.package.data() + package.entries[i].dataOffset, e.sizeLow,
                                          times);
        if (!status) {
            host::removeFile(path);
            for (auto it = paths.rbegin(); it != paths.rend(); ++it) host::removeFile(*it);
            return status;
        }
        paths.push_back(path);
    }
    written = paths.size();
    return Status::success();
}
