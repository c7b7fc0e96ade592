// Tests of the progress line.
#include "floodout/progress.h"

#include "common/error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>
#include <vector>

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
        {-1, "1,500,000,000 bytes  50.0%  1.500 GB/s  0:00:01 left"},
        {52, "1,500,000,000 bytes  50.0%  1.500 GB/s  0:00:01 left"},
        {51, "1,500,000,000 bytes  50.0%  1.500 GB/s"},
        {38, "1,500,000,000 bytes  50.0%  1.500 GB/s"},
        {37, "1,500,000,000 bytes  50.0%"},
        {25, "1,500,000,000 bytes"},
        {19, "1,500,000,000 bytes"},
        {18, ""},
        {0, ""}, // a terminal of one column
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

// The time left on each redraw of a run that writes the given bytes every
// half second, up to a total of 100 GB.
std::vector<long> timesLeft(const std::vector<int64_t> &steps)
{
    Terminal t;
    progressStartAt(t.f, 100e9, 0);
    int64_t written = 0;
    std::vector<long> left;
    for (size_t i = 0; i < steps.size(); i++) {
        written += steps[i];
        progressUpdateAt(written, 0.5 * static_cast<double>(i + 1));
        std::string seen = t.seen();
        int h, m, s;
        if (std::sscanf(seen.substr(seen.rfind("B/s  ") + 5).c_str(), "%d:%d:%d", &h, &m, &s) == 3)
            left.push_back(h * 3600 + m * 60 + s);
    }
    progressEnd();
    return left;
}

// A device that takes 2 GB/s while the page cache fills, then 100 MB/s: the
// time left is that of the slow rate within two seconds (it took five, and
// rose through every figure between on the way).
TEST(Progress, TimeLeftFollowsTheRecentRate)
{
    std::vector<int64_t> steps(8, 1000000000);
    steps.resize(20, 50000000);
    std::vector<long> left = timesLeft(steps);
    ASSERT_EQ(left.size(), 20u);
    EXPECT_EQ(left[11], 918); // 2 s after the change: (100e9 - 8.2e9) / 100e6
    EXPECT_EQ(left[19], 914);
}

// At a rate that only wobbles the time left counts down: once two seconds
// have passed, it never rises from one redraw to the next.
TEST(Progress, TimeLeftCountsDownAtASteadyRate)
{
    std::vector<int64_t> steps;
    for (int i = 0; i < 40; i++)
        steps.push_back(i % 2 == 0 ? 110000000 : 90000000);
    std::vector<long> left = timesLeft(steps);
    ASSERT_EQ(left.size(), 40u);
    for (size_t i = 4; i < left.size(); i++)
        EXPECT_LE(left[i], left[i - 1]) << "redraw " << i;
    EXPECT_EQ(left.back(), 480); // (100e9 - 4e9) / 200e6
}

// With -s the line at 100% gives way at once to the flush, then is redrawn
// twice a second with the bytes still to go and the time the flush took.
TEST(Progress, Flushing)
{
    Terminal t;
    progressStartAt(t.f, 1000, 0);
    progressUpdateAt(1000, 0.6);
    std::string before = t.seen();
    progressFlushingAt(1000, 0.7);
    EXPECT_EQ(t.seen().substr(before.size()), "\rflushing... 1,000 bytes to go  0:00:00\033[K");
    progressFlushingAt(500, 0.9); // too soon
    progressFlushingAt(24, 3.8);
    EXPECT_EQ(t.seen().substr(before.size()), "\rflushing... 1,000 bytes to go  0:00:00\033[K"
                                              "\rflushing... 24 bytes to go  0:00:03\033[K");
    progressEnd();

    // A run too short for the line shows no flush either until half a
    // second has passed.
    Terminal quick;
    progressStartAt(quick.f, 1000, 0);
    progressUpdateAt(1000, 0.1);
    progressFlushingAt(1000, 0.2);
    EXPECT_EQ(quick.seen(), "");
    progressFlushingAt(10, 1.3);
    EXPECT_EQ(quick.seen(), "\rflushing... 10 bytes to go  0:00:01\033[K");
    progressEnd();
}

// Where no terminal is (a log, a CI job), a whole line of its own about
// every ten seconds: no carriage return, nothing to clear at the end.
TEST(Progress, PlainLinesForALog)
{
    char name[] = "floodout";
    progName = name;
    Terminal log;
    progressStartAt(log.f, 1000, 0, true);
    progressUpdateAt(100, 5);
    EXPECT_EQ(log.seen(), "");
    progressUpdateAt(200, 10.5);
    progressUpdateAt(300, 15);
    progressUpdateAt(900, 21);
    progressFlushingAt(100, 22);
    progressEnd();
    EXPECT_EQ(log.seen(), "floodout: 200 bytes  20.0%  19.048 B/s  0:00:42 left\n"
                          "floodout: 900 bytes  90.0%  66.667 B/s  0:00:02 left\n"
                          "floodout: flushing... 100 bytes to go  0:00:00\n");
}

} // namespace
