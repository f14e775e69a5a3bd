// What the packer needs of Unicode for names, from the Unicode Character
// Database (tables made at build time, see make_unicode_tables.py).
#pragma once

#include <cstdint>
#include <string>

// The upper case by which Windows' file systems compare names: the simple
// uppercase mapping of a code point of the Basic Multilingual Plane (names
// are compared a UTF-16 code unit at a time, so the other planes stay as
// they are).
uint32_t fileSystemUpperCase(uint32_t codePoint);

// The canonical decomposition (NFD) of UTF-8 text; bytes that are not
// well-formed UTF-8 stay as nextCodePoint gives them.
std::u32string canonicalDecomposition(const std::string& utf8);

// True for a control, format, line or paragraph separator character
// (categories Cc, Cf, Zl, Zp): shown as nothing, or as a change of
// direction or line.
bool isInvisibleCharacter(uint32_t codePoint);
