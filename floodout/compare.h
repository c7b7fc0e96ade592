// How read bytes differ from the bytes expected: where the first difference
// lies, how many bytes differ, and in how many 4 KiB blocks, so that a card
// that wraps around shows as a run of bad blocks from one offset.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int64_t compareBlock = 4096;

struct Differences {
    int64_t first = -1;     // offset of the first differing byte, -1 for none
    int64_t bytes = 0;      // differing bytes
    int64_t blocks = 0;     // 4 KiB blocks of the data, counted from offset 0, holding any
    int64_t lastBlock = -1; // the last block counted, so that a block split across calls
                            // counts once
};

// Adds the differences of size bytes, got against expected, that stand at
// offset at of the data. Whole blocks that match cost one memcmp.
void compareBytes(const char *got, const char *expected, size_t size, int64_t at, Differences *d);

// The same a byte at a time: the rules as they read, the model that tests
// and the fuzz target compare compareBytes with.
void compareBytesPlain(const char *got, const char *expected, size_t size, int64_t at,
                       Differences *d);
