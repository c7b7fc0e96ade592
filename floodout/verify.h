// floodout --verify: reads bytes back and compares them with the bytes the
// same options would write.
#pragma once

#include "floodout/compare.h"
#include "floodout/pastCache.h"

#include <cstdint>

struct Pattern;

// What a check found.
struct Verification {
    int64_t read = 0;        // bytes read and compared
    Differences differences; // among them
    CachePath path = CachePath::none;
    bool ended = false;         // the input ended before count bytes
    int readError = 0;          // the error number of a failed read at offset read, or 0
    bool patternFailed = false; // the seeded stream failed
    int signal = 0;             // the stop signal that ended the check early, or 0
};

// Reads count bytes from fd, which stands at offset start of the data,
// past the page cache for a regular file or block device (pastCache), and
// compares them with the pattern's next bytes; offsets in the result count
// from the start of the data. Reads 1 MiB at a time; a stop signal ends the
// check after the chunk it came in.
Verification verifyInput(int fd, int64_t start, int64_t count, Pattern *pattern, bool progress);
