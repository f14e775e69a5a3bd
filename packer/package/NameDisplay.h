// Stored names as the packer shows them to people.
#pragma once

#include <string>

// A stored name in UTF-8, or with \xNN escapes where the code page cannot
// decode it.
std::string printableName(const std::string& stored, int codePage);

// printableName, in double quotes (with \" and \\) when it would be
// ambiguous unquoted: empty, leading or trailing spaces, a control
// character, a byte the code page cannot decode, a quote or a backslash.
std::string displayName(const std::string& stored, int codePage);
