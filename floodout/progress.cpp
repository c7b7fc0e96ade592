// progress.cpp: the progress line, timed by the monotonic clock read between
// chunks; no timers, no signals.
#include "floodout/progress.h"

#include "common/addSeparators.h"
#include "common/error.h"
#include "floodout/timing.h"

#include <cmath>
#include <cstring>
#include <sys/ioctl.h>

static constexpr double interval = 0.5; // seconds between redraws
// Seconds between plain lines: a log gets a line now and then, not a
// stream of them.
static constexpr double plainInterval = 10;
// The time left comes from the rate since the redraw this many redraws
// before the last one (the last two seconds): long enough that a rate that wobbles from one redraw
// to the next gives a steady count down, short enough that it follows a device that slows down once
// the page cache is full within two seconds, instead of rising through every figure between for
// five.
static constexpr int recentDraws = 3;

struct Sample {
    double time; // from secs()
    int64_t written;
};

static FILE *terminal;
static double total;
static double nextTime;
static Sample samples[recentDraws + 1]; // the start and the redraws since, oldest first
static int sampleCount;
static double flushStart; // when the flush to the device began, or -1
static bool drawn;
static bool plain;   // whole lines, for a log, instead of one line redrawn
static double every; // seconds between lines

static void draw(const char *line);

static int terminalWidth();

void progressStart(FILE *to, double bytes, bool plainLines)
{
    progressStartAt(to, bytes, secs(), plainLines);
}

void progressUpdate(int64_t written)
{
    progressUpdateAt(written, secs());
}

void progressStartAt(FILE *to, double bytes, double now, bool plainLines)
{
    terminal = to;
    total = bytes;
    samples[0] = {now, 0};
    sampleCount = 1;
    flushStart = -1;
    plain = plainLines;
    every = plain ? plainInterval : interval;
    nextTime = now + every;
    drawn = false;
}

void progressUpdateAt(int64_t written, double now)
{
    if (now < nextTime)
        return;
    // The rate since the last redraw shows what the device takes now; the
    // time left uses the recent rate, which jumps less.
    const Sample &last = samples[sampleCount - 1], &oldest = samples[0];
    double rate = static_cast<double>(written - last.written) / (now - last.time);
    double recent = static_cast<double>(written - oldest.written) / (now - oldest.time);
    double left = (total - static_cast<double>(written)) / recent;
    draw(progressLine(written, total, rate, left, terminalWidth()));
    if (sampleCount == recentDraws + 1) {
        std::memmove(samples, samples + 1, recentDraws * sizeof samples[0]);
        sampleCount--;
    }
    samples[sampleCount++] = {now, written};
    nextTime = now + every;
}

void progressFlushing(int64_t toGo)
{
    progressFlushingAt(toGo, secs());
}

void progressFlushingAt(int64_t toGo, double now)
{
    // The line at 100% gives way at once; after that, twice a second.
    bool first = flushStart < 0;
    if (first)
        flushStart = now;
    if (now < nextTime && !(first && drawn))
        return;
    auto s = std::llround(now - flushStart);
    char line[100];
    std::snprintf(line, sizeof line, "flushing... %s bytes to go  %lld:%02lld:%02lld",
                  addSepsInt64(toGo), s / 3600, s / 60 % 60, s % 60);
    int width = terminalWidth();
    if (width >= 0 && std::strlen(line) > static_cast<size_t>(width))
        line[width] = '\0';
    draw(line);
    nextTime = now + every;
}

// One write, so that the line is never seen half drawn; in a log, a line
// of its own, with no carriage return.
static void draw(const char *line)
{
    char text[240];
    int n = plain ? std::snprintf(text, sizeof text, "%s: %s\n", progName, line)
                  : std::snprintf(text, sizeof text, "\r%s\033[K", line);
    std::fwrite(text, 1, static_cast<size_t>(n), terminal);
    std::fflush(terminal);
    drawn = true;
}

void progressEnd()
{
    if (!drawn || plain)
        return;
    std::fputs("\r\033[K", terminal);
    std::fflush(terminal);
    drawn = false;
}

// The columns the line may take: one fewer than the terminal has, since a
// line that fills the last column wraps on some terminals (a terminal of
// one column takes none); -1 (no limit) when the width is unknown.
static int terminalWidth()
{
    winsize size{};
    if (plain || ioctl(fileno(terminal), TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return -1;
    return size.ws_col - 1;
}

const char *progressLine(int64_t written, double bytes, double rate, double left, int width)
{
    char fields[4][48];
    std::snprintf(fields[0], sizeof fields[0], "%s bytes", addSepsInt64(written));
    // Rounded down, so that 100% means done.
    double percent = std::floor(1000.0 * static_cast<double>(written) / bytes) / 10;
    std::snprintf(fields[1], sizeof fields[1], "%.1f%%", percent);
    double scaled = 0;
    const char *prefix = scale(std::isfinite(rate) ? rate : 0, &scaled);
    std::snprintf(fields[2], sizeof fields[2], "%.3f %sB/s", scaled, prefix);
    // Beyond about 30 million years the figure says nothing useful.
    std::strcpy(fields[3], "-:--:-- left");
    if (std::isfinite(left) && left >= 0 && left < 1e15) {
        auto s = std::llround(left);
        std::snprintf(fields[3], sizeof fields[3], "%lld:%02lld:%02lld left", s / 3600, s / 60 % 60,
                      s % 60);
    }

    static char line[4 * sizeof fields[0] + 8];
    line[0] = '\0';
    size_t length = 0;
    for (const char *field : fields) {
        size_t more = (length > 0 ? 2 : 0) + std::strlen(field);
        if (width >= 0 && length + more > static_cast<size_t>(width))
            break;
        std::snprintf(line + length, sizeof line - length, "%s%s", length > 0 ? "  " : "", field);
        length += more;
    }
    return line;
}
