#include "PackageCommands.h"

#include <cstdint>
#include <vector>

#include "HostFiles.h"
#include "Json.h"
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

bool needsQuotes(const std::string& stored, const std::string& shown, bool decoded) {
    if (!decoded || stored.empty() || stored.front() == ' ' || stored.back() == ' ') return true;
    for (unsigned char c : shown)
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') return true;
    return false;
}

std::string quoted(const std::string& stored, int codePage) {
    std::string utf8;
    const bool decoded = decodeName(stored, codePage, utf8).ok;
    std::string out = "\"";
    for (unsigned char c : decoded ? utf8 : stored) {
        char piece[8];
        if (c == '"' || c == '\\') std::snprintf(piece, sizeof piece, "\\%c", c);
        else if (c < 0x20 || c == 0x7F || (!decoded && c >= 0x80)) std::snprintf(piece, sizeof piece, "\\x%02X", c);
        else std::snprintf(piece, sizeof piece, "%c", c);
        out += piece;
    }
    return out + "\"";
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
    const unsigned char* data = package.package.data() + item.dataOffset;
    return jsonObject({{"name", jsonString(printableName(stored, codePage))},
                       {"name_bytes", jsonString(hex)},
                       {"size", std::to_string(e.sizeLow)},
                       {"created", jsonTime(e.creationTime)},
                       {"accessed", jsonTime(e.lastAccessTime)},
                       {"written", jsonTime(e.lastWriteTime)},
                       {"sha256", jsonString(Sha256::hex(Sha256::of(data, e.sizeLow)))}});
}

}  // namespace

std::string formatUtc(const FileTime& time) { return formatCivil(time, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld"); }

std::string formatIso8601(const FileTime& time) {
    return formatCivil(time, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%07uZ");
}

std::string displayName(const std::string& stored, int codePage) {
    std::string utf8;
    const bool decoded = decodeName(stored, codePage, utf8).ok;
    return needsQuotes(stored, decoded ? utf8 : stored, decoded) ? quoted(stored, codePage) : utf8;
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
    std::fprintf(out, "%s, %s; package %zu bytes, payload %llu bytes\n",
                 countOf(package.entries.size(), "file").c_str(), countOf(total, "byte").c_str(), package.package.size(),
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
                       {"package_bytes", std::to_string(package.package.size())},
                       {"payload_bytes", std::to_string(package.payloadSize)},
                       {"entries", jsonArray(entries)}};
}

namespace {

// The entries to write, in package order, with their host names.
Status selectEntries(const InspectedPackage& package, int codePage, const ExtractRequest& request,
                     std::vector<size_t>& chosen, std::vector<std::string>& hostNames) {
    std::vector<std::string> problems;
    std::vector<bool> wanted(package.entries.size(), request.names.empty());
    for (const std::string& name : request.names) {
        bool found = false;
        for (size_t i = 0; i < package.entries.size(); ++i) {
            if (storedNameKey(fieldText(package.entries[i].entry.fileName), codePage) != caseFoldKey(name)) continue;
            wanted[i] = found = true;
        }
        if (!found) problems.push_back("'" + name + "': no such entry in the package");
    }
    for (size_t i = 0; i < package.entries.size(); ++i) {
        if (!wanted[i]) continue;
        const std::string stored = fieldText(package.entries[i].entry.fileName);
        std::string name;
        Status status = decodeName(stored, codePage, name);
        if (!status) problems.push_back(displayName(stored, codePage) + ": the name " + status.message);
        chosen.push_back(i);
        hostNames.push_back(name);
    }
    return problems.empty() ? Status::success() : Status::failure(problems);
}

// An entry's name may be free in the folder, or hold a file or a symbolic
// link that --overwrite replaces; anything else is never replaced.
Status checkDestinations(const std::vector<std::string>& paths, bool overwrite, std::vector<bool>& existed) {
    std::vector<std::string> problems;
    for (const std::string& path : paths) {
        const host::ItemKind kind = host::itemKind(path);
        existed.push_back(kind != host::ItemKind::missing);
        if (kind == host::ItemKind::missing) continue;
        if (kind == host::ItemKind::file || kind == host::ItemKind::link) {
            if (!overwrite) problems.push_back(path + ": exists; give --overwrite to replace it");
            continue;
        }
        problems.push_back(path + ": is " + host::describeKind(kind) +
                           "; extract replaces only files and symbolic links, even with --overwrite");
    }
    return problems.empty() ? Status::success() : Status::failure(problems);
}

void removeAll(const std::vector<std::string>& paths) {
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) host::removeFile(*it);
}

}  // namespace

// Each file is written beside its name first, then renamed over it: a
// failure while writing changes nothing in the folder, and a symbolic link
// of an entry's name is replaced, never written through.
Status extractPackage(const InspectedPackage& package, int codePage, const std::string& folder,
                      const ExtractRequest& request, size_t& written) {
    std::vector<size_t> chosen;
    std::vector<std::string> hostNames;
    Status status = selectEntries(package, codePage, request, chosen, hostNames);
    if (!status) return status;
    std::vector<std::string> paths;
    for (const std::string& name : hostNames) paths.push_back(host::joinPath(folder, name));
    std::vector<bool> existed;
    status = checkDestinations(paths, request.overwrite, existed);
    if (!status) return status;
    status = host::makeFolder(folder);
    if (!status) return status;
    std::vector<std::string> temporaries;
    for (size_t k = 0; k < chosen.size(); ++k) {
        const InspectedEntry& item = package.entries[chosen[k]];
        const PackageEntry& e = item.entry;
        const host::FileTimes times{e.creationTime, e.lastAccessTime, e.lastWriteTime};
        std::string temporary;
        status = host::writeTemporaryBeside(paths[k], package.package.data() + item.dataOffset, e.sizeLow, times,
                                            temporary);
        if (!status) return removeAll(temporaries), status;
        temporaries.push_back(temporary);
    }
    for (size_t k = 0; k < paths.size(); ++k) {
        status = host::renameOver(temporaries[k], paths[k]);
        if (status) continue;
        removeAll(std::vector<std::string>(temporaries.begin() + static_cast<long>(k), temporaries.end()));
        for (size_t j = 0; j < k; ++j)
            if (!existed[j]) host::removeFile(paths[j]);
        return status;
    }
    written = paths.size();
    return Status::success();
}
