/*
 * Turns an inspected package into text or JSON, and writes its entries to disk. Both listings read
 * an InspectedPackage that is already filled and pass stored names through decodeName, so a name
 * that cannot be decoded is shown escaped instead of failing the listing. Extraction works as a
 * sink: extractPackage hands an Extractor to inspectSource, which calls table to choose entries
 * and check their destinations, then data and entryEnd to fill temporary files. commit gives those
 * files their final names, and it runs only after inspectSource has succeeded.
 */
#include "PackageCommands.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "HostFiles.h"
#include "Json.h"
#include "NameEncoding.h"
#include "Plural.h"
#include "Sha256.h"

namespace {

// Fields are 64-bit because the day arithmetic is signed and formatCivil prints them with %lld.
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
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder. Borrowing
    // a day repairs it: -1 second gives rest 86399 and day -1, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so it never
    // shifts the months before it. An era is 400 years, or 146097 days, after which the calendar
    // repeats.
    days += 719468;
    // Subtracting 146096 first makes the division round down for negative days, which keeps
    // dayOfEra within 0 to 146096.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365. For 1970-01-01 the shifted day is 719468, so
    // era is 4, dayOfEra 135080 and yearOfEra (135080 - 92 + 3 - 0) / 365 = 369.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0, and 153 days is the length of each run of five months from
    // March. Continuing 1970-01-01: dayOfYear is 306, monthIndex 1532 / 153 = 10, and day 306 -
    // 306 + 1 = 1.
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    // Index 10 is January, and January and February belong to the next civil year, hence the 1
    // added below: 369 + 1600 + 1 = 1970.
    const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return CivilTime{year, month, day, rest / 3600, rest / 60 % 60, rest % 60, nanoseconds / 100};
}

// The format must take six long long values and then one unsigned, in the order of CivilTime. It
// may stop early: formatUtc leaves out the ticks, and printf ignores surplus arguments.
std::string formatCivil(const FileTime& time, const char* format) {
    const CivilTime t = civilTime(time);
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<long long>(t.year), static_cast<long long>(t.month),
                  static_cast<long long>(t.day), static_cast<long long>(t.hour), static_cast<long long>(t.minute),
                  static_cast<long long>(t.second), static_cast<unsigned>(t.ticks));
    return text;
}

// The emptiness test has to come before front() and back(), which need at least one character.
// Spaces are looked for in the stored bytes, the other characters in the text that would be shown.
bool needsQuotes(const std::string& stored, const std::string& shown, bool decoded) {
    if (!decoded || stored.empty() || stored.front() == ' ' || stored.back() == ' ') return true;
    for (unsigned char c : shown)
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') return true;
    return false;
}

// Decodes the name again and escapes what is left. When decoding worked, bytes from 0x80 up are
// parts of UTF-8 characters and pass unchanged; when it failed they are raw code page bytes and
// become \xNN. A name a"b comes out as "a\"b", and a control byte 1 as \x01.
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

// Gives the same instant twice: as readable text, and as the plain FILETIME number for exact
// comparison.
std::string jsonTime(const FileTime& time) {
    return jsonObject({{"utc", jsonString(formatIso8601(time))}, {"filetime", std::to_string(fileTimeValue(time))}});
}

// The values handed to jsonObject are finished JSON, so strings go through jsonString while
// numbers and null are passed bare.
std::string jsonEntry(const InspectedPackage& package, const InspectedEntry& item, int codePage) {
    const PackageEntry& e = item.entry;
    const std::string stored = fieldText(e.fileName);
    // The stored bytes as two hex digits each, so the exact name can be recovered even where
    // "name" holds escapes. The bytes 41 and 0A become 410a.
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

// Without decoding, needsQuotes returns true, so the unquoted branch is reached only when utf8
// holds the whole name.
std::string displayName(const std::string& stored, int codePage) {
    std::string utf8;
    const bool decoded = decodeName(stored, codePage, utf8).ok;
    return needsQuotes(stored, decoded ? utf8 : stored, decoded) ? quoted(stored, codePage) : utf8;
}

// Unlike quoted, this leaves a decoded name exactly as it is, control characters included;
// jsonEntry passes the result on to jsonString. The fallback does not escape a backslash, so
// "name_bytes" is what settles an ambiguous name.
std::string printableName(const std::string& stored, int codePage) {
    std::string utf8;
    if (decodeName(stored, codePage, utf8).ok) return utf8;
    std::string escaped;
    for (unsigned char c : stored) {
        char hex[8];
        // Both formats consume the same single argument, so the choice of format alone decides
        // between the character and its escape.
        std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
        escaped += hex;
    }
    return escaped;
}

void printListing(const InspectedPackage& package, int codePage, FILE* out) {
    const std::string launch = fieldText(package.header.launchName);
    std::fprintf(out, "launch: %s\n", launch.empty() ? "(none)" : displayName(launch, codePage).c_str());
    // The time columns are 19 wide because formatUtc yields 19 characters for a four-digit year.
    std::fprintf(out, "%12s  %-19s  %-19s  %-19s  %s\n", "size", "created (UTC)", "accessed (UTC)",
                 "written (UTC)", "name");
    // Sums 32-bit sizes in 64 bits, so many large entries cannot wrap the total.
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

// Returns the members instead of finished text, so that a caller can place further members beside
// them in one object; jsonListing simply wraps them. Code page 0, printable ASCII, is reported as
// null, and "code_page_recorded" tells whether the installer recorded a code page at all.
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

namespace {

// The entries to write, in package order, with their host names.
Status selectEntries(const InspectedPackage& package, int codePage, const ExtractRequest& request,
                     std::vector<size_t>& chosen, std::vector<std::string>& hostNames) {
    std::vector<std::string> problems;
    // With no names requested every entry starts out wanted; otherwise none does until a request
    // matches it.
    std::vector<bool> wanted(package.entries.size(), request.names.empty());
    for (const std::string& name : request.names) {
        bool found = false;
        for (size_t i = 0; i < package.entries.size(); ++i) {
            // Both sides are reduced to case-folded keys, the stored name by way of its code page.
            // The search does not stop at the first match, and asking for README and readme marks
            // the same entry once.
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
        // A name that cannot be decoded has no host name to write to. The entry is still added
        // below, so chosen and hostNames stay parallel while further problems are collected.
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
        // Recorded for every path, including those refused below, so that existed_ keeps the same
        // index as paths_.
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

// Writes the chosen entries as their data passes, each into a temporary
// file beside its name; commit renames them over their names once the
// whole package has been read and found sound. Without a commit every
// temporary file goes, and so does the folder when this made it.
class Extractor : public PackageSink {
public:
    // The request is held by reference and must outlive the extractor; the folder is held by
    // value.
    Extractor(std::string folder, const ExtractRequest& request) : folder_(std::move(folder)), request_(request) {}
    ~Extractor() override {
        // The temporary files lie inside the folder, so they must go first: only an empty folder
        // can be removed. A folder that was there before is left alone.
        temporaries_.clear();
        if (madeFolder_ && !committed_) host::removeEmptyFolder(folder_);
    }
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    // Whether the last failure was this extractor's own (not the package's).
    bool failed() const { return failed_; }

    // Chooses entries and checks every destination before the folder is made, so a refused request
    // changes nothing on disk. Must run before data and entryEnd, which rely on slots_ and
    // temporaries_. The package is kept by pointer and has to stay alive until the last entryEnd.
    Status table(const InspectedPackage& package) override {
        // Set in advance so that each early return below counts as the extractor's own failure;
        // cleared once all steps have passed.
        failed_ = true;
        package_ = &package;
        std::vector<size_t> chosen;
        std::vector<std::string> hostNames;
        Status status = selectEntries(package, package.codePage, request_, chosen, hostNames);
        if (!status) return status;
        for (const std::string& name : hostNames) paths_.push_back(host::joinPath(folder_, name));
        status = checkDestinations(paths_, request_.overwrite, existed_);
        if (!status) return status;
        // Must be asked before makeFolder, after which the folder exists either way.
        madeFolder_ = !host::pathExists(folder_);
        status = host::makeFolder(folder_);
        if (!status) return status;
        slots_.assign(package.entries.size(), noSlot);
        // Inverts chosen: of four entries with 1 and 3 chosen, slots_ becomes noSlot, 0, noSlot,
        // 1. The vectors paths_, existed_ and temporaries_ are all indexed by that place.
        for (size_t k = 0; k < chosen.size(); ++k) slots_[chosen[k]] = k;
        temporaries_.resize(chosen.size());
        failed_ = false;
        return Status::success();
    }

    // An entry may arrive in several pieces. The first one creates the temporary file beside the
    // final path and later ones append to it, while entries that were not chosen are passed over
    // with success so that reading goes on.
    Status data(size_t index, const unsigned char* bytes, size_t size) override {
        const size_t k = slots_[index];
        if (k == noSlot) return Status::success();
        if (!temporaries_[k]) {
            temporaries_[k] = std::make_unique<host::TemporaryFile>();
            Status status = temporaries_[k]->create(paths_[k]);
            if (!status) return failed_ = true, status;
        }
        Status status = temporaries_[k]->write(bytes, size);
        failed_ = !status;
        return status;
    }

    // Closes the file with the entry's stored times. Relies on data having run for this entry,
    // since that call creates the temporary file.
    Status entryEnd(size_t index) override {
        const size_t k = slots_[index];
        if (k == noSlot) return Status::success();
        const PackageEntry& e = package_->entries[index].entry;
        Status status = temporaries_[k]->close(host::FileTimes{e.creationTime, e.lastAccessTime, e.lastWriteTime});
        failed_ = !status;
        return status;
    }

    // On a failure the files that were there stay as they were.
    Status commit(size_t& written) {
        for (size_t k = 0; k < paths_.size(); ++k) {
            Status status = host::renameOver(temporaries_[k]->name(), paths_[k]);
            if (!status) {
                for (size_t j = 0; j < k; ++j)
                    if (!existed_[j]) host::removeFile(paths_[j]);
                return status;
            }
            // Called only after the rename has worked, when the file under its final name has to
            // outlive this object.
            temporaries_[k]->keep();
        }
        // From here on the destructor leaves the folder in place.
        committed_ = true;
        written = paths_.size();
        return Status::success();
    }

private:
    static constexpr size_t noSlot = static_cast<size_t>(-1);

    std::string folder_;
    const ExtractRequest& request_;
    const InspectedPackage* package_ = nullptr;
    std::vector<std::string> paths_;
    std::vector<bool> existed_;
    std::vector<size_t> slots_;  // per entry: its place among the chosen, or noSlot
    std::vector<std::unique_ptr<host::TemporaryFile>> temporaries_;
    bool madeFolder_ = false;
    bool committed_ = false;
    bool failed_ = false;
};

}  // namespace

Status extractPackage(const ByteSource& file, const std::string& fileName, ReadRequest read, const std::string& folder,
                      const ExtractRequest& request, InspectedPackage& package, size_t& written) {
    Extractor extractor(folder, request);
    // Overrides the caller's choice, since commit must wait until everything has been read. The
    // request is a copy, so the caller's own is untouched.
    read.wholePackage = true;
    read.sink = &extractor;
    Status status = inspectSource(file, read, package);
    // The extractor's messages already name the path or entry at fault, so only failures of the
    // package get fileName added. Returning here skips commit, and the extractor's destructor then
    // clears up.
    if (!status) return extractor.failed() ? status : namingFile(fileName, status);
    return extractor.commit(written);
}
