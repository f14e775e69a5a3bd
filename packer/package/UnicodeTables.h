// The tables that make_unicode_tables.py wrote from the Unicode Character
// Database into UnicodeTables.cpp, kept with the version they were made from
// so that every host builds the same rule; each sorted by code point.
#pragma once

#include <cstddef>
#include <cstdint>

namespace unicode_tables {

struct CaseMapping {
    uint16_t code;
    uint16_t mapped;
};

constexpr size_t longestDecomposition = 4;

struct Decomposition {
    uint32_t code;
    uint8_t length;
    uint32_t parts[longestDecomposition];
};

struct CombiningClass {
    uint32_t code;
    uint8_t combiningClass;
};

struct CodeRange {
    uint32_t first;
    uint32_t last;
};

// Simple uppercase mappings within the Basic Multilingual Plane.
extern const CaseMapping upperCase[];
extern const size_t upperCaseCount;
// Full canonical decompositions (Hangul syllables are computed instead).
extern const Decomposition decompositions[];
extern const size_t decompositionCount;
// Non-zero canonical combining classes.
extern const CombiningClass combiningClasses[];
extern const size_t combiningClassCount;
// The code points of the categories Cc, Cf, Zl and Zp.
extern const CodeRange invisible[];
extern const size_t invisibleCount;

}  // namespace unicode_tables
