// Tests of the elapsed time utilities and their human-readable forms.
#include "floodout/timing.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <time.h>

namespace
{

// Checks the interval and prefix texts against tables of exact results, then the elapsed clock
// against a real sleep. The rows cluster where a form changes: at unit limits, at roundings that
// carry into the next minute or day, and at the ends of the prefix range.
TEST(PrettifyInterval, Table)
{
    struct Case {
        double seconds;
        const char *text;
    };
    // The long rows show the split into days: 1000000 s is 11 days and 49600 s, or 13:46:40. A
    // million days prints as 1e+06 because %g keeps six significant digits.
    const Case cases[] = {
        {0, "0 nanoseconds"},
        {5e-7, "500 nanoseconds"},
        {1e-6, "1.00 microseconds"},
        {0.00025, "250.00 microseconds"},
        {0.5, "500000.00 microseconds"},
        {1, "00:00:01.000000"},
        {2.5, "00:00:02.500000"},
        {-2.5, "negative 00:00:02.500000"},
        {-5e-7, "negative 500 nanoseconds"},
        {3661.5, "01:01:01.500000"},
        {86400, "1 day 00:00:00.000000"},
        {90061.5, "1 day 01:01:01.500000"},
        {172800, "2 days 00:00:00.000000"},
        {1000000, "11 days 13:46:40.000000"},
        {3, "00:00:03.000000"},
        {48, "00:00:48.000000"},
        {59.9999999, "00:01:00.000000"},
        {86399.9999999, "1 day 00:00:00.000000"},
        {0.9999999999999, "1000000.00 microseconds"},
        {-8.64e10, "negative 1e+06 days 00:00:00.000000"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(prettifyInterval(c.seconds), c.text) << c.seconds;
}

TEST(Scale, Table)
{
    struct Case {
        double value;
        const char *prefix;
        double scaled;
    };
    const Case cases[] = {
        {0, "", 0},
        {999, "", 999},
        {1, "", 1},
        {1000, "k", 1},
        {1500, "k", 1.5},
        {1e-6, "u", 1},
        {0.5, "m", 500},
        {-2.5e9, "G", -2.5},
        {4.264e9, "G", 4.264},
        {4e9, "G", 4},
        {5e-28, "q", 500},
        {1e-27, "r", 1},
        {1e30, "Q", 1},
        {DBL_MAX, "Q", DBL_MAX / 1e30},
    };
    for (const auto &c : cases) {
        // Starts as NAN, which equals nothing, so a call that stored no result would fail the
        // comparison.
        double scaled = NAN;
        EXPECT_STREQ(scale(c.value, &scaled), c.prefix) << c.value;
        EXPECT_DOUBLE_EQ(scaled, c.scaled) << c.value;
        EXPECT_STREQ(scale(c.value, nullptr), c.prefix) << c.value << " without a result";
    }
}

TEST(Scale, TinyValueKeepsItsSize)
{
    double scaled = 0;
    // Below the smallest prefix the number itself shrinks: 1e-40 / 1e-30 is 1e-10.
    EXPECT_STREQ(scale(1e-40, &scaled), "q");
    EXPECT_NEAR(scaled, 1e-10, 1e-20);
}

TEST(Scale, NoBucketLeavesTheValueAndThePrefix)
{
    double scaled = 0;
    // Leaves "M" in the static prefix text. Infinity lies above DBL_MAX and matches no bucket, so
    // the next call returns that letter again.
    scale(2e6, nullptr);
    EXPECT_STREQ(scale(-INFINITY, &scaled), "M");
    EXPECT_EQ(scaled, -INFINITY);
}

TEST(Secs, StartsNearZeroAndFollowsTheClock)
{
    double first = secs();
    EXPECT_GE(first, 0);
    // Holds only if this is the first call of secs() in the process, since that call takes the
    // base time.
    EXPECT_LT(first, 1e-3);
    timespec pause{0, 200000000};
    nanosleep(&pause, nullptr);
    double later = secs();
    // The sleep is 0.2 s; the lower limit leaves a little slack, and the upper one allows for a
    // busy machine.
    EXPECT_GT(later, first + 0.19);
    EXPECT_LT(later, first + 5);
}

} // namespace
