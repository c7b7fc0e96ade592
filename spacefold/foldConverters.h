// What the block loop (fold.cpp) shares with the block converters it runs
// (foldRuns.cpp, foldWindows.cpp): the line's state between blocks, the
// block as it is handed over, and the converters' entry points. Internal to
// spacefold_core.
//
// Columns. The plain model (foldPlain.cpp) counts from 1 the column where
// the next byte lands, inColumn, and puts a tab stop at each column
// 1 + k*spacing. The converters count from 0: column is how many columns
// the line has used so far, pending spaces included, so column = inColumn - 1.
// A space that makes column a multiple of the spacing is the last space of
// a cell (the byte after it lands on a tab stop): column % spacing == 0
// exactly where the model sees inColumn % spacing == 1. Spacing 1 is the
// exception: the model sees no tab stop (x % 1 is never 1), so the run
// converter has a version for it in which no space reaches one, and the
// window converter takes no spacing 1.
//
// A tab kept in the text (FoldOptions::tabs) moves the column to a tab
// stop, where a line feed moves it to column 0. Since the converters only
// ever ask where the column stands in its cell (column % spacing), they
// count from 0 again after a tab as after a line feed: column is then the
// columns used since the line's start or its last tab.
#pragma once

#include "spacefold/fold.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

constexpr size_t blockSize = 128 * 1024; // bytes read at a time
static_assert(blockSize % 64 == 0, "blocks are whole 64-byte windows");
// How far past a block's bytes a converter may load (the run converter's
// last window and the byte after it), and past its output store (up to a
// whole window of 64 bytes).
constexpr size_t slack = 128;
// A block's output: its own bytes, at most blockSize, and the spaces carried
// into it from the block before. Those are fewer than 64 in the window
// converter; in the run converter, putRepeated writes the buffer out before
// they would fill more than blockSize of it. Then the stores' slack.
constexpr size_t outSize = 2 * blockSize + slack;

// The line's state, carried from block to block.
struct State {
    uint64_t column;  // columns used so far on this line (or since its last tab),
                      // pending spaces included
    uint64_t pending; // spaces read and not yet written; always fewer than the spacing
    bool asIs;        // the rest of the line is copied as it is: a quote was seen on
                      // it, or (FoldOptions::leading) its indentation has ended
};

// One block as the loop hands it to a converter.
struct Block {
    // The size bytes read, 64-byte aligned. in[-1] holds the previous
    // block's last byte (a line feed before the first block) and in[size] a
    // line feed, so that the run converter finds every run's end inside
    // the block; loads may go slack bytes past in[size].
    const unsigned char *in;
    size_t size;
    char *out;    // the output buffer, outSize bytes, empty at the call
    FILE *stream; // where out goes, also in the middle of a long run
    uint64_t spacing;
};

enum Outcome { blockDone, tabFound, writeFailed };

// Converts one block, its output from block.out on; *end receives the end of
// the output. At a tab (tabFound, only without FoldOptions::tabs), the
// output ends before it and its pending spaces are dropped. writeFailed: a
// long run's write to block.stream fell short.
using BlockConverter = Outcome (*)(State &state, const Block &block, char **end);

// Writes out from begin to end; false when the write fell short.
inline bool flush(FILE *stream, const char *begin, const char *end)
{
    size_t n = static_cast<size_t>(end - begin);
    return n == 0 || std::fwrite(begin, 1, n, stream) == n;
}

// Appends count copies of c at q, in an output buffer that starts at begin.
// Runs may be longer than what the current block's own bytes make room for
// (pending spaces and tabs of long runs that began in earlier blocks), so
// the buffer is written out to keep blockSize bytes free. Returns the new
// end of the output, or null when a write fell short.
inline char *putRepeated(FILE *stream, char *begin, char *q, char c, uint64_t count)
{
    if (static_cast<uint64_t>(q - begin) + count > blockSize) {
        if (!flush(stream, begin, q))
            return nullptr;
        q = begin;
        while (count > blockSize) {
            std::memset(q, c, blockSize);
            if (!flush(stream, begin, q + blockSize))
                return nullptr;
            count -= blockSize;
        }
    }
    std::memset(q, c, count);
    return q + count;
}

// The run converter (foldRuns.cpp): a run of ordinary bytes or of spaces at
// a time, the runs found in 64-byte windows classified into bit masks, here
// a byte at a time or with SSE2 compares. runsPortableFor() and
// runsSse2For() give the converter for the options, which takes any
// spacing.
BlockConverter runsPortableFor(FoldOptions options);
#if defined(__x86_64__)
BlockConverter runsSse2For(FoldOptions options);

// The window converter (foldWindows.cpp): a 64-byte window at a time,
// every space's fate from bit masks, with AVX2. windowsAvx2For() gives the
// converter for a spacing and options, or null for the spacings it has
// none for (1, and above 16 except 32 and 64).
// Only where windowsAvx2Supported() says yes. windowsAvx512For() gives the
// same converters with AVX-512, where windowsAvx512Supported() says yes.
BlockConverter windowsAvx2For(uint64_t spacing, FoldOptions options);
bool windowsAvx2Supported();
BlockConverter windowsAvx512For(uint64_t spacing, FoldOptions options);
bool windowsAvx512Supported();
#endif
