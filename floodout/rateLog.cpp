// rateLog.cpp: regions ended by the positions the loops report between
// chunks, timed by the clock readings they pass in.
#include "floodout/rateLog.h"

#include "common/addSeparators.h"
#include "floodout/timing.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

static constexpr int64_t mebi = 1 << 20;
static constexpr int64_t leastDefault = 64 * mebi;

struct Region {
    int64_t offset, bytes;
    double seconds;
};

// idle: regionSize == 0, before any start or after a refused one; updates
// do nothing. running: regionStart <= lastPosition < nextBoundary(), and
// regions holds every region ended so far. ended: rateLogEnd has logged the
// last region; updates do nothing, the summary stays until the next start.
static FILE *logFile;
static int64_t regionSize;
static int64_t startPosition; // where the run's data began
static int64_t regionStart;   // the first offset of the region in progress
static double regionTime;     // the clock when it began
static int64_t lastPosition;
static double lastTime;
static bool ended;
static int logError;
static std::vector<Region> regions;

static void endRegion(int64_t end, double at);
static void logLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
static int64_t nextBoundary();
static const char *sizeText(int64_t bytes, char *text, size_t size);
static const char *rateText(double rate, char *text, size_t size);

int64_t defaultRegionSize(int64_t total)
{
    if (total <= 0)
        return leastDefault;
    int64_t size = (total / 100 + mebi - 1) / mebi * mebi;
    return std::min(std::max(size, leastDefault), total);
}

int rateLogStart(FILE *log, int64_t startOffset, int64_t size, double now)
{
    regions.clear();
    regionSize = 0;
    ended = false;
    logError = 0;
    if (startOffset < 0 || size <= 0) {
        errno = EINVAL;
        return -1;
    }
    logFile = log;
    regionSize = size;
    regionStart = lastPosition = startPosition = startOffset;
    regionTime = lastTime = now;
    logLine("# offset\tbytes\tseconds\tMB/s\n");
    return 0;
}

void rateLogUpdate(int64_t position, double now)
{
    if (regionSize == 0 || ended || position < lastPosition)
        return;
    // A clock that cannot be read gives -1; time never runs back here.
    now = std::max(now, lastTime);
    // Within a chunk the bytes are taken to go at an even pace, so a
    // boundary is reached at its share of the chunk's time.
    double chunkTime = now - lastTime;
    auto chunkBytes = static_cast<double>(position - lastPosition);
    for (int64_t b = nextBoundary(); b <= position; b = nextBoundary())
        endRegion(b, lastTime + chunkTime * static_cast<double>(b - lastPosition) / chunkBytes);
    lastPosition = position;
    lastTime = now;
}

void rateLogDone(int64_t done, double now)
{
    rateLogUpdate(startPosition + done, now);
}

void rateLogEnd(int64_t position, double now)
{
    rateLogUpdate(position, now);
    if (regionSize == 0 || ended)
        return;
    if (lastPosition > regionStart)
        endRegion(lastPosition, lastTime);
    ended = true;
}

int rateLogError()
{
    return logError;
}

const char *rateLogSummary()
{
    static char line[256]; // room for every field at its longest
    line[0] = '\0';
    // Whole regions when there are any; else the short ones of a short run.
    std::vector<Region> counted;
    for (const Region &r : regions)
        if (r.bytes == regionSize)
            counted.push_back(r);
    if (counted.empty())
        counted = regions;
    if (counted.empty())
        return line;

    auto rateOf = [](const Region &r) { return static_cast<double>(r.bytes) / r.seconds; };
    char size[40], slowest[40], fastest[40], median[40], offset[32];
    if (counted.size() == 1) {
        char rate[40];
        std::snprintf(line, sizeof line, "one region of %s: %s",
                      sizeText(counted[0].bytes, size, sizeof size),
                      rateText(rateOf(counted[0]), rate, sizeof rate));
        return line;
    }
    std::vector<double> rates;
    for (const Region &r : counted)
        rates.push_back(rateOf(r));
    // The first of equals, so that the slowest is where the slowing starts.
    size_t low = static_cast<size_t>(std::min_element(rates.begin(), rates.end()) - rates.begin());
    std::snprintf(offset, sizeof offset, "%s", addSepsInt64(counted[low].offset));
    std::sort(rates.begin(), rates.end());
    size_t n = rates.size();
    double middle = n % 2 == 1 ? rates[n / 2] : (rates[n / 2 - 1] + rates[n / 2]) / 2;
    std::snprintf(
        line, sizeof line, "regions of %s: slowest %s at offset %s, fastest %s, median %s",
        sizeText(regionSize, size, sizeof size), rateText(rates.front(), slowest, sizeof slowest),
        offset, rateText(rates.back(), fastest, sizeof fastest),
        rateText(middle, median, sizeof median));
    return line;
}

// Keeps the region that ends at end, reached at the clock reading at, logs
// it and starts the next.
static void endRegion(int64_t end, double at)
{
    Region r = {regionStart, end - regionStart, at - regionTime};
    regions.push_back(r);
    logLine("%lld\t%lld\t%.6f\t%.1f\n", static_cast<long long>(r.offset),
            static_cast<long long>(r.bytes), r.seconds,
            static_cast<double>(r.bytes) / r.seconds / 1e6);
    regionStart = end;
    regionTime = at;
}

// Writes and flushes at once, so that a run cut off keeps the lines of the
// regions it ended. After the first failure the log takes nothing more: a
// full disk or a closed pipe does not recover.
static void logLine(const char *format, ...)
{
    if (logFile == nullptr || logError != 0)
        return;
    va_list ap;
    va_start(ap, format);
    errno = 0;
    int n = std::vfprintf(logFile, format, ap);
    va_end(ap);
    if (n < 0 || std::fflush(logFile) == EOF)
        logError = errno != 0 ? errno : EIO; // a stream may fail without saying why
}

// The end of the region in progress: the next multiple of the region size.
static int64_t nextBoundary()
{
    int64_t fromStart = regionSize - regionStart % regionSize;
    if (regionStart > std::numeric_limits<int64_t>::max() - fromStart)
        return std::numeric_limits<int64_t>::max();
    return regionStart + fromStart;
}

// "64 MiB" for whole MiB, else "10,000,000 bytes".
static const char *sizeText(int64_t bytes, char *text, size_t size)
{
    if (bytes % mebi == 0)
        std::snprintf(text, size, "%s MiB", addSepsInt64(bytes / mebi));
    else
        std::snprintf(text, size, "%s byte%s", addSepsInt64(bytes), bytes == 1 ? "" : "s");
    return text;
}

// As the report's rate line has it: "45.600 MB/s".
static const char *rateText(double rate, char *text, size_t size)
{
    if (!std::isfinite(rate)) {
        std::snprintf(text, size, "too fast to time");
        return text;
    }
    double scaled = 0;
    const char *prefix = scale(rate, &scaled);
    std::snprintf(text, size, "%.3f %sB/s", scaled, prefix);
    return text;
}
