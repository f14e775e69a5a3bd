// Stored names as the packer shows them to people.
#pragma once

#include <string>

#include "Packer.h"

// A stored name in UTF-8, or with \xNN escapes where the code page cannot
// decode it.
std::string printableName(const std::string& stored, int codePage);

// A stored name for a terminal: printableName, in double quotes when it
// would be ambiguous unquoted (empty, leading or trailing spaces, a quote or
// a backslash, or a character that a terminal does not show as itself).
// Inside the quotes \" and \\ stand for themselves, \xNN for a control byte
// or a byte the code page cannot decode, \uXXXX (\UXXXXXXXX) for another
// control, format, line or paragraph separator character (U+0085, U+202E,
// U+2028, ...).
std::string displayName(const std::string& stored, int codePage);

// "'NAME'" for a message: the name as displayName escapes it, always in
// single quotes (with \' for a quote).
std::string quotedName(const std::string& stored, int codePage);

// UTF-8 text with every character outside printable ASCII as its code
// point, \uXXXX (\UXXXXXXXX), so that names that look the same read apart:
// "cafe\u0301.txt", "caf\u00E9.txt".
std::string codePointSpelling(const std::string& utf8);
