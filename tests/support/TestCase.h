// The base of a case in a table of test cases: GoogleTest prints a case as
// its label, in test names and failures, rather than as its raw bytes.
#pragma once

#include <ostream>

namespace testcases {

struct Labelled {
    const char* label;
};

inline std::ostream& operator<<(std::ostream& out, const Labelled& testCase) { return out << testCase.label; }

}  // namespace testcases
