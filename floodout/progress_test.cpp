// Tests of the progress line.
#include "floodout/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>

namespace
{

TEST(ProgressLine, Table)
{
    struct Case {
        const char *name;
        int64_t written;
        double total, rate, left;
        const char *line;
    };
    const Case cases[] = {
        {"halfway", 1500000000, 3e9, 1.5e9, 1,
         "1,500,000,000 bytes  50.0%  1.500 GB/s  0:00:01 left"},
        {"nothing yet, rate unknown", 0, 1000, 0, INFINITY,
         "0 bytes  0.0%  0.000 B/s  -:--:-- left"},
        {"hours, minutes, seconds", 65536, 1e12, 2.5e6, 3 * 3600 + 25 * 60 + 7.4,
         "65,536 bytes  0.0%  2.500 MB/s  3:25:07 left"},
        {"not yet done is not 100%", 999999, 1e6, 999, 0.4,
         "999,999 bytes  99.9%  999.000 B/s  0:00:00 left"},
        {"more than 99 hours", 1, 1e18, 1, 400000, "1 bytes  0.0%  1.000 B/s  111:06:40 left"},
        {"beyond any use", 1, 9e18, 1e-3, 9e21, "1 bytes  0.0%  1.000 mB/s  -:--:-- left"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(std::string(progressLine(c.written, c.total, c.rate, c.left)), c.line) << c.name;
}

// Fields are left off from the right until the line fits the width.
TEST(ProgressLine, FitsTheWidth)
{
    const struct {
        int width;
        const char *line;
    } cases[] = {
        {0, "1,500,000,000 bytes  50.0%  1.500 GB/s  0:00:01 left"},
        {52, "1,500,000,000 bytes  50.0%  1.500 GB/s  0:00:01 left"},
        {51, "1,500,000,000 bytes  50.0%  1.500 GB/s"},
        {38, "1,500,000,000 bytes  50.0%  1.500 GB/s"},
        {37, "1,500,000,000 bytes  50.0%"},
        {25, "1,500,000,000 bytes"},
        {19, "1,500,000,000 bytes"},
        {18, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(std::string(progressLine(1500000000, 3e9, 1.5e9, 1, c.width)), c.line) << c.width;
}

struct Terminal {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    ~Terminal()
    {
        std::fclose(f);
        std::free(text);
    }
    std::string seen()
    {
        std::fflush(f);
        return std::string(text, size);
    }
};

// A run shorter than half a second leaves the terminal as it was; a longer
// one draws the line in place and clears it at the end.
TEST(Progress, DrawnAfterHalfASecondThenCleared)
{
    Terminal quick;
    progressStart(quick.f, 1000);
    progressUpdate(500);
    progressEnd();
    EXPECT_EQ(quick.seen(), "");

    Terminal slow;
    progressStart(slow.f, 1000);
    progressUpdate(100);
    const timespec pause = {0, 600000000};
    nanosleep(&pause, nullptr);
    progressUpdate(500);
    std::string drawn = slow.seen();
    ASSERT_GE(drawn.size(), 4u);
    EXPECT_EQ(drawn.substr(0, 18), "\r500 bytes  50.0% ") << drawn;
    EXPECT_EQ(drawn.substr(drawn.size() - 3), "\033[K");
    progressUpdate(600); // too soon after the last redraw
    EXPECT_EQ(slow.seen(), drawn);
    progressEnd();
    EXPECT_EQ(slow.seen(), drawn + "\r\033[K");
}

// A device that takes 2 GB/s while the page cache fills, then 100 MB/s:
// after five seconds at the slow rate the time left is that of the slow
// rate (914 s), not of the average since the start (106 s).
TEST(Progress, TimeLeftFollowsTheRecentRate)
{
    Terminal t;
    progressStartAt(t.f, 100e9, 0);
    int64_t written = 0;
    for (int step = 1; step <= 20; step++) { // every half second for ten seconds
        written += step <= 8 ? 1000000000 : 50000000;
        progressUpdateAt(written, step * 0.5);
    }
    std::string seen = t.seen();
    EXPECT_EQ(seen.substr(seen.rfind('\r')),
              "\r8,600,000,000 bytes  8.6%  100.000 MB/s  0:15:14 left\033[K");
    progressEnd();
}

} // namespace
