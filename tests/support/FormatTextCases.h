// formatText's cases, run on the native C library and, under Wine, on the C
// runtime the stub ships with (msvcrt), whose _vsnprintf gives -1 for a text
// that does not fit and writes no NUL after one that just fits.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "TextFormat.h"

inline void expectFormatTextCutsToFitAndEndsInANul() {
    struct Case {
        size_t size;           // of the buffer
        const char* expected;  // "C:\T\" and "%08X" of 0xABCD: 13 characters
    };
    const Case cases[] = {
        {16, "C:\\T\\0000ABCD"},  // room to spare
        {14, "C:\\T\\0000ABCD"},  // the text and its NUL just fit
        {13, "C:\\T\\0000ABC"},   // the text just fits, its NUL does not
        {8, "C:\\T\\00"},         // far too long
        {1, ""},
    };
    for (const Case& c : cases) {
        char buffer[32];
        std::memset(buffer, 'x', sizeof buffer);
        formatText(buffer, c.size, "%s%08X", "C:\\T\\", 0xABCDu);
        EXPECT_STREQ(buffer, c.expected) << c.size;
        EXPECT_EQ(buffer[c.size], 'x') << "written past the buffer of " << c.size;
    }
}
