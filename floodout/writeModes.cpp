// writeModes.cpp: COUNT letters or pseudorandom bytes, or COUNT repeats of a
// phrase in large chunks.
#include "floodout/writeModes.h"

#include "floodout/fillRandom.h"
#include "floodout/fillSeeded.h"
#include "floodout/pastCache.h"
#include "floodout/pattern.h"
#include "floodout/progress.h"
#include "floodout/rateLog.h"
#include "floodout/report.h"
#include "floodout/signals.h"
#include "floodout/timing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

// The letters, or one chunk of pseudorandom bytes.
static char buffer[chunkSize];

int64_t writeFilled(FILE *out, int64_t count, Filling filling, bool progress)
{
    if (filling == Filling::letters)
        std::memset(buffer, 'A', sizeof buffer);
    int64_t written = 0;
    size_t n, chunk;
    do {
        chunk = static_cast<size_t>(std::min<int64_t>(count - written, sizeof buffer));
        if (filling == Filling::random)
            fillRandom(buffer, chunk);
        else if (filling == Filling::seeded && fillSeeded(buffer, chunk) != 0)
            return -1;
        n = std::fwrite(buffer, 1, chunk, out);
        written += static_cast<int64_t>(n);
        if (progress)
            progressUpdate(written);
        if (reportWanted())
            reportSoFar(written);
    } while (written < count && n == chunk && stopSignal() == 0);
    return written;
}

// The stream's own block: a chunk of whole blocks is written through at once,
// while a part block is copied into the stream's buffer and costs a second
// system call on the next write.
static constexpr size_t block = 4096;

int64_t writeRepeats(FILE *out, char *area, size_t length, int64_t count, size_t size,
                     bool progress)
{
    if (length == 0 || count <= 0)
        return 0;
    uint64_t repeatsLeft = static_cast<uint64_t>(count);

    // The area holds the phrase over and over from its first byte, no
    // further than the output goes; the bytes from any phase onward are the
    // stream's next bytes.
    size_t span = std::max(length, size);
    if (repeatsLeft < span / length)
        span = static_cast<size_t>(repeatsLeft) * length;
    for (size_t at = length; at < span; at += length)
        std::memcpy(area + at, area, std::min(length, span - at));

    int64_t written = 0;
    size_t phase = 0; // bytes of the current repeat already written
    while (repeatsLeft > 0) {
        size_t chunk = span - phase;
        // Beyond this many repeats the bytes left exceed the area.
        if (repeatsLeft <= span / length + 1 && repeatsLeft * length - phase <= chunk)
            chunk = static_cast<size_t>(repeatsLeft * length - phase);
        else if (chunk >= block)
            chunk -= chunk % block;
        size_t n = std::fwrite(area + phase, 1, chunk, out);
        written += static_cast<int64_t>(n);
        if (progress)
            progressUpdate(written);
        if (reportWanted())
            reportSoFar(written);
        if (n < chunk || stopSignal() != 0)
            break;
        size_t done = phase + chunk;
        repeatsLeft -= done / length;
        phase = done % length;
    }
    return written;
}

// The chunks of writeDirect, aligned for O_DIRECT.
alignas(directAlignment) static char directBuffer[1 << 20];

// Writes size bytes of buf to fd, however many calls it takes. Returns the
// bytes written; a failure leaves errno set.
static size_t writeAll(int fd, const char *buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, buf + done, size - done);
        if (n < 0 && errno == EINTR && stopSignal() != 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

int64_t writeDirect(int fd, int64_t count, Pattern *pattern, bool direct, bool progress,
                    int *failure)
{
    *failure = 0;
    int64_t written = 0;
    // Large chunks for O_DIRECT, which waits for the device at each; the
    // stream's 64 KiB otherwise, so that the progress line and signals are
    // seen as often as in the usual loops.
    size_t most = direct ? sizeof directBuffer : chunkSize;
    bool letters = pattern->phrase == nullptr && pattern->filling == Filling::letters;
    size_t filled = 0; // letters are laid out once
    while (written < count && stopSignal() == 0) {
        size_t chunk = static_cast<size_t>(std::min<int64_t>(count - written, most));
        if (direct && chunk % directAlignment != 0) {
            if (chunk > directAlignment) {
                chunk -= chunk % directAlignment;
            } else if (directOff(fd) != 0) {
                *failure = errno;
                break;
            } else {
                direct = false;
            }
        }
        if (letters && filled < chunk)
            fillPattern(pattern, directBuffer, filled = most);
        else if (!letters && fillPattern(pattern, directBuffer, chunk) != 0) {
            *failure = -1;
            break;
        }
        size_t n = writeAll(fd, directBuffer, chunk);
        written += static_cast<int64_t>(n);
        if (progress)
            progressUpdate(written);
        rateLogDone(written, secs());
        if (reportWanted())
            reportSoFar(written);
        if (n < chunk) {
            if (stopSignal() == 0)
                *failure = errno;
            break;
        }
    }
    return written;
}
