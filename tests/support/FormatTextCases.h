// formatText's cases, run on the native C library and, under Wine, on the C
// runtime the stub ships with (msvcrt), whose _vsnprintf gives -1 for a text
// that does not fit and writes no NUL after one that just fits.
#pragma once

#include <cstddef>

struct FormatTextCase {
    size_t size;           // of the buffer
    const char* expected;  // "C:\T\" and "%08X" of 0xABCD: 13 characters
};

constexpr FormatTextCase kFormatTextCases[] = {
    {16, "C:\\T\\0000ABCD"},  // room to spare
    {14, "C:\\T\\0000ABCD"},  // the text and its NUL just fit
    {13, "C:\\T\\0000ABC"},   // the text just fits, its NUL does not
    {8, "C:\\T\\00"},         // far too long
    {1, ""},
};
