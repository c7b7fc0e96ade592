// progress.cpp: the progress line, timed by the monotonic clock read between
// chunks; no timers, no signals.
#include "floodout/progress.h"

#include "common/addSeparators.h"
#include "floodout/timing.h"

#include <cmath>
#include <cstring>

static constexpr double interval = 0.5; // seconds between redraws

static FILE *terminal;
static double total;
static double startTime, lastTime, nextTime; // from secs()
static int64_t lastWritten;
static bool drawn;

void progressStart(FILE *to, double bytes)
{
    terminal = to;
    total = bytes;
    startTime = lastTime = secs();
    nextTime = startTime + interval;
    lastWritten = 0;
    drawn = false;
}

void progressUpdate(int64_t written)
{
    double now = secs();
    if (now < nextTime)
        return;
    // The rate since the last redraw shows what the device takes now; the
    // time left uses the whole run's rate, which jumps less.
    double rate = static_cast<double>(written - lastWritten) / (now - lastTime);
    double average = static_cast<double>(written) / (now - startTime);
    double left = (total - static_cast<double>(written)) / average;
    // One write, so that the line is never seen half drawn.
    char text[200];
    int n =
        std::snprintf(text, sizeof text, "\r%s\033[K", progressLine(written, total, rate, left));
    std::fwrite(text, 1, static_cast<size_t>(n), terminal);
    std::fflush(terminal);
    drawn = true;
    lastTime = now;
    lastWritten = written;
    nextTime = now + interval;
}

void progressEnd()
{
    if (!drawn)
        return;
    std::fputs("\r\033[K", terminal);
    std::fflush(terminal);
    drawn = false;
}

const char *progressLine(int64_t written, double bytes, double rate, double left)
{
    static char line[160];
    char leftText[40] = "-:--:--";
    // Beyond about 30 million years the figure says nothing useful.
    if (std::isfinite(left) && left >= 0 && left < 1e15) {
        auto s = std::llround(left);
        std::snprintf(leftText, sizeof leftText, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60,
                      s % 60);
    }
    // Rounded down, so that 100% means done.
    double percent = std::floor(1000.0 * static_cast<double>(written) / bytes) / 10;
    double scaled = 0;
    const char *prefix = scale(std::isfinite(rate) ? rate : 0, &scaled);
    std::snprintf(line, sizeof line, "%s bytes  %.1f%%  %.3f %sB/s  %s left", addSepsInt64(written),
                  percent, scaled, prefix, leftText);
    return line;
}
