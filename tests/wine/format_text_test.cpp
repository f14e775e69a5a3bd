// formatText as the stub runs it: on the C runtime Windows ships (msvcrt's
// _vsnprintf), with texts that do not fit, that just fit and that fit.
#include <gtest/gtest.h>

#include "FormatTextCases.h"

TEST(FormatTextOnMsvcrt, CutsToTheBufferAndAlwaysEndsInANul) { expectFormatTextCutsToFitAndEndsInANul(); }
