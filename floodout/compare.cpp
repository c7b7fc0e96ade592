// compare.cpp: differences between read and expected bytes, fast and plain.
#include "floodout/compare.h"

#include <algorithm>
#include <cstring>

// One differing byte at offset at.
static void addDifference(int64_t at, Differences *d)
{
    if (d->first < 0)
        d->first = at;
    d->bytes++;
    if (at / compareBlock != d->lastBlock) {
        d->lastBlock = at / compareBlock;
        d->blocks++;
    }
}

void compareBytesPlain(const char *got, const char *expected, size_t size, int64_t at,
                       Differences *d)
{
    for (size_t i = 0; i < size; i++)
        if (got[i] != expected[i])
            addDifference(at + static_cast<int64_t>(i), d);
}

// The differing bytes of a piece that lies within one block: counted in a
// loop that the compiler turns into vector code.
static void comparePiece(const char *got, const char *expected, size_t size, int64_t at,
                         Differences *d)
{
    size_t firstAt = size;
    for (size_t i = 0; i < size; i++)
        if (got[i] != expected[i]) {
            firstAt = i;
            break;
        }
    if (firstAt == size)
        return;
    int64_t count = 0;
    for (size_t i = firstAt; i < size; i++)
        count += got[i] != expected[i];
    if (d->first < 0)
        d->first = at + static_cast<int64_t>(firstAt);
    d->bytes += count;
    if (at / compareBlock != d->lastBlock) {
        d->lastBlock = at / compareBlock;
        d->blocks++;
    }
}

void compareBytes(const char *got, const char *expected, size_t size, int64_t at, Differences *d)
{
    if (std::memcmp(got, expected, size) == 0)
        return;
    // Piece by piece along the block boundaries of the data.
    size_t done = 0;
    while (done < size) {
        int64_t offset = at + static_cast<int64_t>(done);
        size_t piece =
            std::min(size - done, static_cast<size_t>(compareBlock - offset % compareBlock));
        if (std::memcmp(got + done, expected + done, piece) != 0)
            comparePiece(got + done, expected + done, piece, offset, d);
        done += piece;
    }
}
