// floodout --verify: reads bytes back and compares them with the bytes the
// same options would write.
#pragma once

#include "floodout/compare.h"
#include "floodout/deviceMap.h"
#include "floodout/pastCache.h"

#include <cstdint>

struct Pattern;

// What a check found.
struct Verification {
    int64_t read = 0;        // bytes read and compared, or found unreadable
    Differences differences; // among them
    DeviceMap map;           // the bad ranges, by kind
    CachePath path = CachePath::none;
    bool ended = false;         // the input ended before count bytes
    int readError = 0;          // the error number of a read that ended the check, or 0
    bool patternFailed = false; // the seeded stream failed
    int signal = 0;             // the stop signal that ended the check early, or 0
};

// Reads count bytes from fd, which stands at offset start of the data,
// past the page cache for a regular file or block device (pastCache), and
// compares them with the pattern's next bytes, 4 KiB block by block, into
// the map (seeded: the bytes name the offset they were made for); offsets
// in the result count from the start of the data. Reads 1 MiB at a time; a
// read that fails on a file or device goes on past it 4 KiB at a time, so
// that the unreadable range is exact, up to the input's end if that comes
// first; on a pipe it ends the check. A stop signal ends the check after
// the chunk it came in.
Verification verifyInput(int fd, int64_t start, int64_t count, Pattern *pattern, bool seeded,
                         bool progress);
