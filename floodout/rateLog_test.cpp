// Tests of the rates region by region: runs played out in time through the
// log lines and the summary.
#include "floodout/rateLog.h"

#include "testing/files.h"
#include "testing/streams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

constexpr int64_t mebi = 1 << 20;
const std::string header = "# offset\tbytes\tseconds\tMB/s\n";

TEST(DefaultRegionSize, Table)
{
    struct Case {
        const char *name;
        int64_t total, size;
    };
    const Case cases[] = {
        {"a short run is one region", 10000000, 10000000},
        {"a run of exactly the least size", 64 * mebi, 64 * mebi},
        {"just under the least", 64 * mebi - 1, 64 * mebi - 1},
        {"a hundredth below the least takes the least", 6400000000, 64 * mebi},
        {"a hundredth of exactly the least", 100 * 64 * mebi, 64 * mebi},
        {"a hundredth just above is rounded up to the next MiB", 100 * 64 * mebi + 100, 65 * mebi},
        {"a terabyte", 1000000000000, 9537 * mebi},
        {"the largest count", INT64_MAX, (INT64_MAX / 100 / mebi + 1) * mebi},
        {"no bytes", 0, 64 * mebi},
        {"a negative count", -1, 64 * mebi},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(defaultRegionSize(c.total), c.size) << c.name;
        // Rounding up keeps a run to at most 100 regions.
        if (c.total > 0) {
            EXPECT_LE((c.total - 1) / c.size + 1, 100) << c.name;
        }
    }
}

// A reading of the clock after a chunk: the bytes done so far and when.
struct Step {
    int64_t position;
    double now;
};

// A run: where it starts, its region size, the steps the loop reports,
// the last of which ends the run when ends is set; and what it should log
// after the header (when log is not null) and sum up (when summary is not
// null).
struct Case {
    const char *name;
    int64_t startOffset = 0;
    double startTime = 0;
    int64_t regionSize = 1000000;
    std::vector<Step> steps = {};
    bool ends = true;
    const char *log = nullptr;
    const char *summary = nullptr;
};

// The steps of chunks of equal size and time from one step to another.
std::vector<Step> evenly(Step from, Step to, int chunks)
{
    std::vector<Step> steps;
    for (int i = 1; i <= chunks; i++)
        steps.push_back({from.position + (to.position - from.position) * i / chunks,
                         from.now + (to.now - from.now) * i / chunks});
    return steps;
}

struct Log {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    ~Log()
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

void play(const Case &c, FILE *log)
{
    ASSERT_EQ(rateLogStart(log, c.startOffset, c.regionSize, c.startTime), 0) << c.name;
    for (const Step &s : c.steps)
        rateLogUpdate(s.position, s.now);
    if (c.ends)
        rateLogEnd(c.steps.back().position, c.steps.back().now);
}

// Plays the run with a log and without one: the rates kept for the summary
// do not depend on the log.
void check(const Case &c)
{
    Log log;
    play(c, log.f);
    if (c.log != nullptr) {
        EXPECT_EQ(log.seen(), header + c.log) << c.name;
    }
    EXPECT_EQ(rateLogError(), 0) << c.name;
    std::string summary = rateLogSummary();
    if (c.summary != nullptr) {
        EXPECT_EQ(summary, c.summary) << c.name;
    }
    play(c, nullptr);
    EXPECT_EQ(rateLogSummary(), summary) << c.name << ", without a log";
}

TEST(RateLog, Lines)
{
    const Case cases[] = {
        {.name = "regions of equal speed, each line written as its region ends",
         .steps = evenly({0, 0}, {3000000, 1.5}, 12),
         .log = "0\t1000000\t0.500000\t2.0\n"
                "1000000\t1000000\t0.500000\t2.0\n"
                "2000000\t1000000\t0.500000\t2.0\n"},
        {.name = "regions of unequal speed",
         .steps = {{1000000, 0.5}, {2000000, 2.5}, {3000000, 2.75}},
         .log = "0\t1000000\t0.500000\t2.0\n"
                "1000000\t1000000\t2.000000\t0.5\n"
                "2000000\t1000000\t0.250000\t4.0\n"},
        {.name = "a chunk that ends several regions shares its time among them by bytes",
         .steps = {{500000, 1}, {3500000, 4}},
         .log = "0\t1000000\t1.500000\t0.7\n"
                "1000000\t1000000\t1.000000\t1.0\n"
                "2000000\t1000000\t1.000000\t1.0\n"
                "3000000\t500000\t0.500000\t1.0\n"},
        {.name = "a resumed run logs the regions of an unbroken one; only its first is short",
         .startOffset = 2600000,
         .startTime = 10,
         .steps = {{3000000, 10.2}, {4000000, 10.7}, {4500000, 11}},
         .log = "2600000\t400000\t0.200000\t2.0\n"
                "3000000\t1000000\t0.500000\t2.0\n"
                "4000000\t500000\t0.300000\t1.7\n"},
        {.name = "a run resumed on a boundary starts with a whole region",
         .startOffset = 2000000,
         .steps = {{2500000, 0.25}, {3000000, 0.5}, {3100000, 0.75}},
         .log = "2000000\t1000000\t0.500000\t2.0\n"
                "3000000\t100000\t0.250000\t0.4\n"},
        {.name = "a run shorter than one region",
         .steps = {{100000, 0.25}, {300000, 0.5}},
         .log = "0\t300000\t0.500000\t0.6\n"},
        {.name = "time spent at a position with no new bytes goes to the region in progress",
         .steps = {{500000, 0.5}, {500000, 2.5}, {1500000, 3.5}},
         .log = "0\t1000000\t3.000000\t0.3\n"
                "1000000\t500000\t0.500000\t1.0\n"},
        {.name = "a position that goes back is ignored",
         .steps = {{600000, 1}, {100000, 1.2}, {1400000, 1.5}},
         .log = "0\t1000000\t1.250000\t0.8\n"
                "1000000\t400000\t0.250000\t1.6\n"},
        {.name = "a clock that runs back (one that cannot be read gives -1) is held",
         .steps = {{600000, 1}, {1000000, -1}, {1500000, 1.5}},
         .log = "0\t1000000\t1.000000\t1.0\n"
                "1000000\t500000\t0.500000\t1.0\n"},
        {.name = "a region that took no time has no finite rate",
         .steps = {{1000000, 1}, {1000010, 1}},
         .log = "0\t1000000\t1.000000\t1.0\n"
                "1000000\t10\t0.000000\tinf\n"},
        {.name = "an empty run logs nothing but the header", .steps = {{0, 1}}, .log = ""},
        {.name = "nothing before the end of the first region",
         .steps = {{999999, 1}},
         .ends = false,
         .log = ""},
    };
    for (const auto &c : cases)
        check(c);
}

TEST(RateLog, Summary)
{
    const Case cases[] = {
        {.name = "an odd number of regions: the median is the middle rate",
         .steps = {{1000000, 0.5}, {2000000, 2.5}, {3000000, 2.75}},
         .summary = "regions of 1,000,000 bytes: slowest 500.000 kB/s at offset 1,000,000, "
                    "fastest 4.000 MB/s, median 2.000 MB/s"},
        {.name = "an even number of regions: the median is halfway between the middle two",
         .steps = {{1000000, 0.25}, {2000000, 1.25}, {3000000, 1.375}, {4000000, 1.875}},
         .summary = "regions of 1,000,000 bytes: slowest 1.000 MB/s at offset 1,000,000, "
                    "fastest 8.000 MB/s, median 3.000 MB/s"},
        {.name = "of equally slow regions, the first is named",
         .steps = {{1000000, 0.5}, {2000000, 1.5}, {3000000, 1.75}, {4000000, 2.75}},
         .summary = "regions of 1,000,000 bytes: slowest 1.000 MB/s at offset 1,000,000, "
                    "fastest 4.000 MB/s, median 1.500 MB/s"},
        {.name = "regions of whole MiB are named in MiB",
         .regionSize = 64 * mebi,
         .steps = {{64 * mebi, 0.5}, {128 * mebi, 1.5}, {192 * mebi, 1.75}},
         .summary = "regions of 64 MiB: slowest 67.109 MB/s at offset 67,108,864, "
                    "fastest 268.435 MB/s, median 134.218 MB/s"},
        {.name = "the short first and last regions are left out when there are whole ones",
         .startOffset = 2900000,
         .steps = {{3000000, 1}, {4000000, 1.5}, {5000000, 2}, {6000000, 2.25}, {6000010, 2.25}},
         .summary = "regions of 1,000,000 bytes: slowest 2.000 MB/s at offset 3,000,000, "
                    "fastest 4.000 MB/s, median 2.000 MB/s"},
        {.name = "one whole region and a short one give the whole one's rate",
         .steps = {{1000000, 0.5}, {1200000, 2}},
         .summary = "one region of 1,000,000 bytes: 2.000 MB/s"},
        {.name = "a run shorter than one region gives its rate",
         .steps = {{300000, 0.5}},
         .summary = "one region of 300,000 bytes: 600.000 kB/s"},
        {.name = "a resumed run shorter than a region, across a boundary, sums up both parts",
         .startOffset = 900000,
         .steps = {{1000000, 0.1}, {1300000, 0.25}},
         .summary = "regions of 1,000,000 bytes: slowest 1.000 MB/s at offset 900,000, "
                    "fastest 2.000 MB/s, median 1.500 MB/s"},
        {.name = "no region ended", .steps = {{999999, 1}}, .ends = false, .summary = ""},
        {.name = "an empty run", .steps = {{0, 1}}, .summary = ""},
    };
    for (const auto &c : cases)
        check(c);
}

// A start that is refused logs nothing, and leaves no rates of the run
// before it to be summed up as this one's.
TEST(RateLog, RefusedStart)
{
    const struct {
        const char *name;
        int64_t startOffset, regionSize;
    } cases[] = {
        {"a region of no bytes", 0, 0},
        {"a negative region size", 0, -1000000},
        {"a negative start", -1, 1000000},
    };
    for (const auto &c : cases) {
        play({.name = "before", .steps = {{1000000, 1}, {2000000, 2}}}, nullptr);
        ASSERT_NE(std::string(rateLogSummary()), "");
        Log log;
        errno = 0;
        EXPECT_EQ(rateLogStart(log.f, c.startOffset, c.regionSize, 0), -1) << c.name;
        EXPECT_EQ(errno, EINVAL) << c.name;
        rateLogUpdate(3000000, 1);
        rateLogEnd(3500000, 2);
        EXPECT_EQ(log.seen(), "") << c.name;
        EXPECT_STREQ(rateLogSummary(), "") << c.name;
    }
}

// A failing log is reported, takes no more writes, and costs the summary
// nothing.
TEST(RateLog, LogFailure)
{
    const Case run = {.name = "three regions",
                      .steps = {{1000000, 0.5}, {2000000, 2.5}, {3000000, 2.75}}};
    const char *summary = "regions of 1,000,000 bytes: slowest 500.000 kB/s at offset 1,000,000, "
                          "fastest 4.000 MB/s, median 2.000 MB/s";

    FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    play(run, full);
    EXPECT_EQ(rateLogError(), ENOSPC) << "a full device";
    EXPECT_STREQ(rateLogSummary(), summary) << "a full device";
    std::fclose(full);

    // Room for the header, the first line and part of the second: what the
    // log holds stops there, and no write is tried after the one that
    // failed (a closed pipe would be written to in vain).
    const std::string first = "0\t1000000\t0.500000\t2.0\n";
    Sink sink = {.room = header.size() + first.size() + 5, .logWrites = true};
    FILE *cut = openSink(sink, false);
    ASSERT_EQ(rateLogStart(cut, 0, 1000000, 0), 0);
    rateLogUpdate(1000000, 0.5);
    EXPECT_EQ(rateLogError(), 0);
    rateLogUpdate(2000000, 2.5);
    EXPECT_NE(rateLogError(), 0) << "a stream that fails without an error number";
    size_t writes = sink.writes.size();
    rateLogUpdate(3000000, 2.75);
    rateLogEnd(3000000, 2.75);
    EXPECT_EQ(sink.writes.size(), writes);
    EXPECT_EQ(sink.bytes, header + first + "10000");
    EXPECT_STREQ(rateLogSummary(), summary);
    std::fclose(cut);
}

// Each line reaches the file as its region ends, so that a run cut off
// keeps the lines of the regions it ended and `tail -f` shows them.
TEST(RateLog, LinesReachTheFileAtOnce)
{
    ScratchDir dir;
    FILE *log = std::fopen((dir / "rates").c_str(), "w");
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(rateLogStart(log, 0, 1000000, 0), 0);
    EXPECT_EQ(readFile(dir / "rates"), header);
    rateLogUpdate(1500000, 0.75);
    EXPECT_EQ(readFile(dir / "rates"), header + "0\t1000000\t0.500000\t2.0\n");
    std::fclose(log);
}

} // namespace
