// verify.cpp: the read and compare loop of --verify.
#include "floodout/verify.h"

#include "floodout/pattern.h"
#include "floodout/progress.h"
#include "floodout/report.h"
#include "floodout/signals.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

// What was read and what should have been, aligned for O_DIRECT.
alignas(directAlignment) static char got[1 << 20];
alignas(directAlignment) static char expected[sizeof got];

// Reads up to size bytes; a pipe may deliver them in pieces, a file ends
// early only at its end. With O_DIRECT (direct) one read is all: a short one
// is the end, and another read at the unaligned offset after it would be
// refused. Returns the bytes read, fewer than size only at the end of the
// input or before a failed read, whose error number goes to *error (else 0).
static size_t readSome(int fd, char *buf, size_t size, bool direct, int *error)
{
    size_t done = 0;
    *error = 0;
    while (done < size && !(direct && done > 0)) {
        ssize_t n = read(fd, buf + done, size - done);
        if (n < 0 && errno == EINTR && stopSignal() != 0)
            break; // stopped: the bytes so far are compared, then the loop ends
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errno;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// The size of the next read: whole blocks while O_DIRECT is on, and for a
// tail shorter than a block, O_DIRECT turned off and the tail's cached
// pages dropped, so that it too comes from the device.
static size_t nextChunk(int fd, int64_t left, int64_t at, bool *direct)
{
    size_t chunk = static_cast<size_t>(std::min<int64_t>(left, sizeof got));
    if (*direct && chunk % directAlignment != 0) {
        if (chunk > directAlignment)
            return chunk - chunk % directAlignment;
        directOff(fd);
        dropCache(fd, at, 0);
        *direct = false;
    }
    return chunk;
}

Verification verifyInput(int fd, int64_t start, int64_t count, Pattern *pattern, bool progress)
{
    Verification v;
    v.path = pastCache(fd);
    if (v.path == CachePath::dropped)
        dropCache(fd, 0, 0);
    bool direct = v.path == CachePath::direct;
    while (v.read < count) {
        if ((v.signal = stopSignal()) != 0)
            break;
        size_t chunk = nextChunk(fd, count - v.read, start + v.read, &direct);
        int error;
        size_t n = readSome(fd, got, chunk, direct, &error);
        // A file system may take O_DIRECT on the descriptor and refuse it
        // at the first read: then its cache is dropped instead.
        if (error == EINVAL && n == 0 && direct && v.read == 0) {
            directOff(fd);
            dropCache(fd, 0, 0);
            direct = false;
            v.path = CachePath::dropped;
            continue;
        }
        if (fillPattern(pattern, expected, n) != 0) {
            v.patternFailed = true;
            break;
        }
        compareBytes(got, expected, n, start + v.read, &v.differences);
        v.read += static_cast<int64_t>(n);
        v.readError = error;
        // Short: these are the input's last bytes, unless a stop cut the read.
        v.ended = error == 0 && n < chunk && stopSignal() == 0;
        if (progress)
            progressUpdate(v.read);
        if (reportWanted())
            reportSoFar(v.read);
        if (v.ended || v.readError != 0)
            break;
    }
    return v;
}
