// Counts and sizes in messages: "1 file", "2 files", "33.6 MB".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// `count` and `noun`, with an "s" unless the count is one.
inline std::string countOf(uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// A size in decimal units, as the size warnings count them (1 MB is 10^6
// bytes), with three figures: "512 bytes", "1.00 kB", "33.6 MB", "1.05 GB".
inline std::string humanSize(uint64_t bytes) {
    if (bytes < 1000) return countOf(bytes, "byte");
    static const char* const units[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000;
    size_t unit = 0;
    // 999.5 kB would show as "1000 kB": the next unit then.
    while (value >= 999.5 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 9.995 ? "%.2f %s" : value < 99.95 ? "%.1f %s" : "%.0f %s", value,
                  units[unit]);
    return text;
}
