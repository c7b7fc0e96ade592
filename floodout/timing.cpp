// timing.cpp: elapsed time and its human-readable forms.
#include "floodout/timing.h"

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

// Measures elapsed time on the monotonic clock and turns intervals and rates into text. The first
// successful reading becomes the base that later readings are subtracted from. Interval text is
// built piece by piece through a bounded append, while a rate is matched against a table of powers
// of a thousand. Both formatters return static storage, so a caller must use or copy one result
// before asking for the next.
static bool needBaseTime = true;
static int64_t base_ns;

static bool readClock(int64_t *ns)
{
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return false;
    *ns = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    return true;
}

double secs()
{
    // The first call reads the clock twice, so it returns a tiny difference and not exactly 0. If
    // the base reading fails, the flag stays set and the next call tries again.
    if (needBaseTime) {
        if (!readClock(&base_ns))
            return -1.0;
        needBaseTime = false;
    }
    int64_t now_ns;
    if (!readClock(&now_ns))
        return -1.0;
    // Subtracting whole nanoseconds before converting keeps the precision that a large clock
    // reading would lose as a double.
    return static_cast<double>(static_cast<uint64_t>(now_ns - base_ns)) * 1e-9;
}

// Appends a formatted text at *at, bounded by *room, and moves past it.
__attribute__((format(printf, 3, 4))) static void put(char **at, size_t *room, const char *format,
                                                      ...)
{
    va_list ap;
    va_start(ap, format);
    // room leaves out the terminator, hence the + 1. The result is the length the full text needs,
    // even when it was cut, so it is clamped below.
    int n = std::vsnprintf(*at, *room + 1, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    size_t used = static_cast<size_t>(n) < *room ? static_cast<size_t>(n) : *room;
    *at += used;
    *room -= used;
}

// The clock fields are taken from whole microseconds of the time within the
// day, so that 3 seconds read 00:00:03.000000 and not 00:00:02.1000000, as
// splitting a day fraction with repeated multiplications would give.
char *prettifyInterval(double t)
{
    static char str[50];
    char *at = str;
    size_t room = sizeof str - 1;
    str[0] = '\0';
    if (t < 0) {
        std::strcpy(str, "negative ");
        at += std::strlen(str);
        // The 9 characters of "negative ", these 40 and the terminator fill the 50 bytes exactly.
        room = 40;
        t = -t;
    }
    constexpr double day = 86400;
    double inDay = std::fmod(t, day);
    double days = std::round((t - inDay) / day);
    auto micros = static_cast<int64_t>(std::nearbyint(inDay * 1e6));
    // Rounding can reach a full day: 86399.9999999 s becomes 86400000000 microseconds, which is
    // carried to read "1 day 00:00:00.000000" and not 24:00:00.
    if (micros >= static_cast<int64_t>(day * 1e6)) {
        micros = 0;
        days++;
    }
    if (days > 0)
        put(&at, &room, "%g day%s ", days, days > 1 ? "s" : "");
    // The form is chosen by t before rounding, so 0.9999999999999 still prints as 1000000.00
    // microseconds.
    if (t >= 1) {
        int64_t clock = micros / 1000000;
        put(&at, &room, "%02d:%02d:%02d.%06d", static_cast<int>(clock / 3600),
            static_cast<int>(clock / 60 % 60), static_cast<int>(clock % 60),
            static_cast<int>(micros % 1000000));
    } else if (t >= 1e-6) {
        put(&at, &room, "%.2f microseconds", t * 1e6);
    } else {
        put(&at, &room, "%.0f nanoseconds", t * 1e9);
    }
    return str;
}

char *scale(double x, double *scaled)
{
    static const char prefixes[] = "qryzafpnum kMGTPEZYRQ";
    static const double a[] = {0,    1e-27, 1e-24, 1e-21, 1e-18, 1e-15,  1e-12, 1e-9,
                               1e-6, 1e-3,  1,     1e3,   1e6,   1e9,    1e12,  1e15,
                               1e18, 1e21,  1e24,  1e27,  1e30,  DBL_MAX};
    static char u[2];
    // 21 letters and a terminator; 21 lower bounds and the last upper bound.
    static_assert(std::size(a) == std::size(prefixes));

    double m = std::fabs(x);
    const size_t buckets = std::size(prefixes) - 1;
    for (size_t i = 0; i < buckets; i++) {
        bool last = i == buckets - 1;
        // Buckets include their lower bound and exclude the upper, so 1000 is 1 k; the last also
        // includes DBL_MAX.
        if ((m >= a[i] && m < a[i + 1]) || (last && m == a[i + 1])) {
            u[0] = prefixes[i];
            // The first lower bound is 0 and cannot be a divisor, so 1e-30 stands in: 5e-28 gives
            // 500 q.
            m /= i == 0 ? 1e-30 : a[i];
            break;
        }
    }
    if (scaled != nullptr)
        *scaled = x < 0 ? -m : m;
    // Zero lands in the first bucket, so its letter is cleared here along with the blank for 1 up
    // to 1000.
    if (u[0] == ' ' || m == 0)
        u[0] = '\0';
    return u;
}
