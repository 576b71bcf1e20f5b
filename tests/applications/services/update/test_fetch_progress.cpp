// A download's progress arithmetic: the shared table of speeds and percentages.
#include <gtest/gtest.h>

#include "fetch_progress.h"
#include "fetch_progress_cases.h"

TEST(FetchProgress, SpeedAndPercentInSixtyFourBits) {
    for (const auto& c : fetch_progress_cases::kSpeed) {
        EXPECT_EQ(fetch_progress_speed(c.bytes, c.ticks, c.frequency), c.expected)
            << c.bytes << " bytes in " << c.ticks << " ticks";
    }
    for (const auto& c : fetch_progress_cases::kPercent) {
        EXPECT_EQ(fetch_progress_percent(c.received, c.total), c.expected)
            << c.received << " of " << c.total;
    }
}
