// formatText as the stub runs it: on the C runtime Windows ships (msvcrt's
// _vsnprintf), with texts that do not fit, that just fit and that fit.
#include <gtest/gtest.h>

#include <cstring>

#include "FormatTextCases.h"
#include "TextFormat.h"

TEST(FormatTextOnMsvcrt, CutsToTheBufferAndAlwaysEndsInANul) {
    for (const FormatTextCase& c : kFormatTextCases) {
        char buffer[32];
        std::memset(buffer, 'x', sizeof buffer);
        formatText(buffer, c.size, "%s%08X", "C:\\T\\", 0xABCDu);
        EXPECT_STREQ(buffer, c.expected) << c.size;
        EXPECT_EQ(buffer[c.size], 'x') << "written past the buffer of " << c.size;
    }
}
