/*
 * Turns what a read found into the records a listing shows: each name in three forms, times as
 * civil dates, sizes and counts copied over. ListingFeed stands between the read and a
 * ListingSink. Its header passes the package on and keeps the code page that later entries need
 * for their names. An entry reaches the sink at one of two points of the read, chosen by digests_,
 * and the sink's status goes back to the reader.
 */
#include "Listing.h"

#include "FileTime.h"
#include "NameDisplay.h"

namespace {

ShownName shownName(const std::string& stored, int codePage) {
    return ShownName{stored, printableName(stored, codePage), displayName(stored, codePage)};
}

// The civil date from days since 1970-01-01 (proleptic Gregorian).
StoredTime storedTime(const FileTime& time) {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    unixFromFileTime(time, seconds, nanoseconds);
    int64_t days = seconds / 86400, rest = seconds % 86400;
    // Division truncates towards zero, so a time before 1970 can leave a negative rest: -1 second
    // gives day 0 and rest -1, which become day -1 and 86399, or 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Counts from 0000-03-01, so that a leap day falls at the end of its year. 1970-01-01 becomes
    // 719468: era 4, day 135080 of it, year 369, day 306, month index 10, hence January 1 of 1600
    // + 369 + 1.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    StoredTime stored;
    stored.fileTime = fileTimeValue(time);
    stored.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    stored.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    stored.year = yearOfEra + era * 400 + (stored.month <= 2 ? 1 : 0);
    stored.hour = static_cast<int>(rest / 3600);
    stored.minute = static_cast<int>(rest / 60 % 60);
    stored.second = static_cast<int>(rest % 60);
    stored.ticks = nanoseconds / 100;
    return stored;
}

}  // namespace

ListedPackage listedPackage(const InspectedPackage& package) {
    ListedPackage listed;
    listed.fromInstaller = package.fromInstaller;
    listed.architecture = package.architecture;
    listed.codePage = package.codePage;
    // A negative recordedCodePage means that the package records none.
    listed.codePageRecorded = package.recordedCodePage >= 0;
    listed.launch = shownName(fieldText(package.header.launchName), package.codePage);
    listed.files = package.fileCount;
    listed.dataBytes = package.dataBytes;
    listed.packageBytes = package.packageSize;
    listed.payloadBytes = package.payloadSize;
    return listed;
}

ListedEntry listedEntry(const InspectedEntry& item, int codePage) {
    const PackageEntry& entry = item.entry;
    ListedEntry listed;
    listed.name = shownName(fieldText(entry.fileName), codePage);
    listed.size = entry.sizeLow;
    listed.created = storedTime(entry.creationTime);
    listed.accessed = storedTime(entry.lastAccessTime);
    listed.written = storedTime(entry.lastWriteTime);
    listed.sha256 = item.sha256;
    return listed;
}

Status ListingFeed::header(const InspectedPackage& package) {
    codePage_ = package.codePage;
    return sink_->header(listedPackage(package));
}

Status ListingFeed::tableEntry(const InspectedEntry& entry) {
    // Exactly one of tableEntry and entryEnd hands an entry on, so the sink gets it once.
    return digests_ ? Status::success() : sink_->entry(listedEntry(entry, codePage_));
}

Status ListingFeed::entryEnd(const InspectedEntry& entry) {
    return digests_ ? sink_->entry(listedEntry(entry, codePage_)) : Status::success();
}
