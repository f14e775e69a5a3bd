// Counts in messages: "1 file", "2 files".
#pragma once

#include <cstdint>
#include <string>

// `count` and `noun`, with an "s" unless the count is one.
inline std::string countOf(uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}
