// File times as the package stores them: Windows' FILETIME, two 32-bit
// words, low word first, counting 100 ns intervals since 1601-01-01 UTC;
// and their conversion to and from POSIX time.
#pragma once

#include <cstdint>
#include <time.h>

struct FileTime {
    uint32_t lowDateTime;
    uint32_t highDateTime;
};

constexpr int64_t fileTimeTicksPerSecond = 10000000;
constexpr int64_t secondsFrom1601To1970 = 11644473600;

inline uint64_t fileTimeValue(const FileTime& time) {
    return (uint64_t{time.highDateTime} << 32) | time.lowDateTime;
}

inline FileTime fileTimeFromValue(uint64_t value) {
    return FileTime{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
}

// The latest FILETIME that Windows takes (FileTimeToSystemTime), in the
// year 30828, and the last whole second before it in POSIX time.
constexpr uint64_t latestFileTime = 0x7FFFFFFFFFFFFFFF;
constexpr int64_t latestUnixSecondOfFileTime =
    static_cast<int64_t>(latestFileTime / fileTimeTicksPerSecond) - secondsFrom1601To1970;

// Times before 1601 become 0, times after latestFileTime become it.
inline FileTime fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
    if (seconds < -secondsFrom1601To1970) return FileTime{0, 0};
    if (seconds > latestUnixSecondOfFileTime) return fileTimeFromValue(latestFileTime);
    const uint64_t value = static_cast<uint64_t>(seconds + secondsFrom1601To1970) * fileTimeTicksPerSecond +
                           nanoseconds / 100;
    return fileTimeFromValue(value < latestFileTime ? value : latestFileTime);
}

inline void unixFromFileTime(const FileTime& time, int64_t& seconds, uint32_t& nanoseconds) {
    const uint64_t value = fileTimeValue(time);
    seconds = static_cast<int64_t>(value / fileTimeTicksPerSecond) - secondsFrom1601To1970;
    nanoseconds = static_cast<uint32_t>(value % fileTimeTicksPerSecond) * 100;
}

// The POSIX time of `time` as a timespec, for futimens and utimensat.
inline timespec timespecFromFileTime(const FileTime& time) {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    unixFromFileTime(time, seconds, nanoseconds);
    timespec result{};
    result.tv_sec = static_cast<time_t>(seconds);
    result.tv_nsec = static_cast<long>(nanoseconds);
    return result;
}
