// verify.cpp: the read and compare loop of --verify.
#include "floodout/verify.h"

#include "floodout/pattern.h"
#include "floodout/progress.h"
#include "floodout/rateLog.h"
#include "floodout/report.h"
#include "floodout/signals.h"
#include "floodout/timing.h"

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

// The size of the next read, which ends on a 4 KiB block of the data, so
// that no block is compared in two pieces (a piece from an offset no
// multiple of 16 names no offset); whole blocks while O_DIRECT is on, and
// for a tail shorter than a block, O_DIRECT turned off and the tail's
// cached pages dropped, so that it too comes from the device.
static size_t nextChunk(int fd, int64_t left, int64_t at, bool *direct)
{
    size_t chunk = static_cast<size_t>(
        std::min<int64_t>(left, static_cast<int64_t>(sizeof got) - at % compareBlock));
    if (*direct && chunk % directAlignment != 0) {
        if (chunk > directAlignment)
            return chunk - chunk % directAlignment;
        directOff(fd);
        dropCache(fd, at, 0);
        *direct = false;
    }
    return chunk;
}

// Compares the n bytes of got with expected from index from on, which
// stand at offset at of the data, a 4 KiB block of the data at a time, into
// v's map and, for the blocks that differ, its differences.
static void compareChunk(Verification *v, int64_t at, size_t from, size_t n, bool seeded)
{
    for (size_t done = 0; done < n;) {
        int64_t here = at + static_cast<int64_t>(done);
        size_t size = std::min(n - done, static_cast<size_t>(compareBlock - here % compareBlock));
        const char *read = got + from + done, *wanted = expected + from + done;
        int64_t source, changed;
        BlockKind kind = classifyBlock(read, wanted, size, here, seeded, &source, &changed);
        if (kind != BlockKind::good)
            compareBytes(read, wanted, size, here, &v->differences);
        mapAdd(&v->map, kind, here, size, source, changed);
        done += size;
    }
}

// After a failed read of the chunk [at, at + size) of the data, of which
// the first n bytes came: goes on past the failure a 4 KiB block of the data
// at a time, each read where it stands (fd is a file or device), so that
// only the blocks that cannot be read count as unreadable. The expected
// bytes of the whole chunk are in expected. The input's end ends it there: a
// failed block is cut at the end, and a read that gives less than its block
// is the last. Returns the bytes of the chunk it went through, size unless
// the input ended, and leaves fd after them.
static size_t readPast(Verification *v, int fd, int64_t at, size_t n, size_t size, bool seeded,
                       bool *direct)
{
    int64_t fileAt = lseek(fd, 0, SEEK_CUR) - static_cast<int64_t>(n);
    int64_t fileEnd = v->path == CachePath::none ? -1 : lseek(fd, 0, SEEK_END);
    if (fileEnd < 0)
        fileEnd = INT64_MAX; // unknown: only a short read tells
    size_t done = n;
    while (done < size && fileAt + static_cast<int64_t>(done) < fileEnd) {
        int64_t here = at + static_cast<int64_t>(done);
        size_t block = static_cast<size_t>(
            std::min({static_cast<int64_t>(size - done), compareBlock - here % compareBlock,
                      fileEnd - fileAt - static_cast<int64_t>(done)}));
        ssize_t got1 = pread(fd, got + done, block, fileAt + static_cast<int64_t>(done));
        if (got1 < 0 && errno == EINVAL && *direct) {
            // An unaligned step past the cache: the same step through it.
            directOff(fd);
            *direct = false;
            continue;
        }
        if (got1 < 0) {
            mapAdd(&v->map, BlockKind::unreadable, here, block, -1, 0);
            done += block;
            continue;
        }
        compareChunk(v, here, done, static_cast<size_t>(got1), seeded);
        done += static_cast<size_t>(got1);
        if (static_cast<size_t>(got1) < block)
            break; // the end of the input
    }
    lseek(fd, fileAt + static_cast<int64_t>(done), SEEK_SET);
    return done;
}

Verification verifyInput(int fd, int64_t start, int64_t count, Pattern *pattern, bool seeded,
                         bool progress)
{
    bool seekable = lseek(fd, 0, SEEK_CUR) >= 0;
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
        compareChunk(&v, start + v.read, 0, n, seeded);
        // A device's bad block fails with EIO: the check goes on past it.
        if (error == EIO && seekable && n < chunk &&
            fillPattern(pattern, expected + n, chunk - n) == 0) {
            n = readPast(&v, fd, start + v.read, n, chunk, seeded, &direct);
            error = 0;
        }
        v.read += static_cast<int64_t>(n);
        v.readError = error;
        // Short: these are the input's last bytes, unless a stop cut the read.
        v.ended = error == 0 && n < chunk && stopSignal() == 0;
        if (progress)
            progressUpdate(v.read);
        rateLogDone(v.read, secs());
        if (reportWanted())
            reportSoFar(v.read);
        if (v.ended || v.readError != 0)
            break;
    }
    return v;
}
