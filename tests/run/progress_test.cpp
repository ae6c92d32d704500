// The percent indicator's value: the listing's rounding for ordinary sizes, and never
// outside 0 to 100, for members of 2 GiB and more too.
#include "run/progress.h"

#include <gtest/gtest.h>

namespace qov {
namespace {

TEST(PercentDone, StaysWithinZeroToHundred) {
    struct Case {
        uint32_t done, total;
        unsigned percent;
    } cases[] = {
        {0, 0, 0},          {0, 10, 0},           {5, 10, 50},          {10, 10, 100},
        {1, 3, 33},         {2, 3, 66},           {0x7FFFFFFF, 0x7FFFFFFF, 100},
        // Sizes that are negative as signed 32-bit values.
        {0, 0xFFFFFFFF, 0}, {0x7FFFFFFF, 0xFFFFFFFF, 49}, {0xC0000000, 0xF0000000, 80},
        {0xFFFFFFFF, 0xFFFFFFFF, 100},
        // More done than the total claims.
        {20, 10, 100},      {0xFFFFFFFF, 10, 100},
    };
    for (const Case& c : cases) EXPECT_EQ(percent_done(c.done, c.total), c.percent) << c.done << " of " << c.total;
    // Along a member near 4 GiB, in window-sized steps.
    for (uint64_t done = 0; done <= 0xFFFF0000u; done += 0x01000000u)
        EXPECT_LE(percent_done(static_cast<uint32_t>(done), 0xFFFF0000u), 100u) << done;
}

}  // namespace
}  // namespace qov
