#include <gtest/gtest.h>

#include "inflate/FileInflater.h"

TEST(ProgressPercent, ThresholdPicksForm) {
    EXPECT_EQ(progressPercentOf(9999999, 10000000), 99);
    EXPECT_EQ(progressPercentOf(100000, 10000001), 1);
}
