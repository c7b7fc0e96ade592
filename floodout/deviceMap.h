// A map of what a device gave back, block by block: the blocks that hold
// what was written, and for the others what they hold instead (the bytes
// of another offset, bytes never written, a few changed bytes, nothing
// readable), merged into ranges; and the verdict those ranges add up to, in
// words for someone who only wants to know whether to trust the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class BlockKind {
    good,              // what was written
    moved,             // exactly the seeded bytes written at another offset
    neverWrittenZeros, // all 0x00: what many devices give back where nothing was written
    neverWrittenFF,    // all 0xFF: the same on devices that give back erased flash
    changed,           // what was written with some bytes changed; at least half still equal
    unreadable,        // the read failed (only the caller knows)
    other,             // anything else
};

// Blocks that lie next to each other and went bad alike.
struct MapRange {
    BlockKind kind = BlockKind::other;
    int64_t start = 0; // offset in the data of the first byte
    int64_t length = 0;
    int64_t source = -1;      // moved: the offset that the first byte was written at
    int64_t changedBytes = 0; // changed: how many bytes differ
    // changed: how many of them are in its first block and in its last,
    // one of which a wrap point may cut
    int64_t firstBlockChanged = 0, lastBlockChanged = 0;
};

// The bad ranges in order of offset; good blocks are only counted, since a
// good device has millions of them.
struct DeviceMap {
    std::vector<MapRange> ranges;
    int64_t good = 0; // bytes in good blocks
};

// Says what the size bytes got, read at offset at of the data, hold, when
// expected is what was written there; normally a block of compareBlock
// bytes at a multiple of it, the last one maybe short. seeded says the data
// is the seeded stream (seedRandom must have been called with its seed),
// whose bytes name the offset they were made for; other data (letters, a
// phrase) names none, so a block of it that differs is always changed. A
// seeded block that differs is, in this order: moved when it is all the
// seeded bytes of one other offset, never written, changed when at least
// half its bytes are as written, else other (so is a block that a wrap
// point cuts in two, holding the bytes of two offsets).
// Sets *source (moved: the offset the block was written at, else -1) and
// *changedBytes (changed: the bytes that differ, else 0). A good block costs
// one memcmp; only a bad one is looked at further.
BlockKind classifyBlock(const char *got, const char *expected, size_t size, int64_t at, bool seeded,
                        int64_t *source, int64_t *changedBytes);

// The same a byte at a time: the rules as they read, the model that the
// tests compare classifyBlock with.
BlockKind classifyBlockPlain(const char *got, const char *expected, size_t size, int64_t at,
                             bool seeded, int64_t *source, int64_t *changedBytes);

// Adds the next block, of size bytes at offset at, in order of offset, with
// what classifyBlock said of it (or unreadable, when its read failed). A bad
// block joins the last range when it follows it directly and went bad alike
// (for moved, from the same distance); otherwise it starts a new range.
void mapAdd(DeviceMap *map, BlockKind kind, int64_t at, size_t size, int64_t source,
            int64_t changedBytes);

// One line for a range, "START-END KIND": END is the offset of its last
// byte, numbers are grouped with commas, and KIND is one of
//     moved: holds what was written at offset SOURCE
//     never written (zeros)
//     never written (0xFF)
//     changed: N bytes differ            ("1 byte differs" for one)
//     unreadable
//     other
// For awk, after gsub(",", ""): split($1, r, "-") gives the range, and the
// first word of $2 the kind (moved, never, changed, unreadable, other); $4
// tells the two never written apart, $3 is N and $NF is SOURCE.
std::string mapLine(const MapRange &range);

// What the map of the bytes from offset from (0 for a whole check) to
// total says, in one line; a check from an offset speaks only of the
// bytes it read:
//   - no bad range:
//     every byte verified
//     every byte from offset FROM verified                (from an offset)
//   - a device that wraps around at P (a write at x lands at x mod P), as
//     the part read proves, even with a few blocks gone bad besides; those
//     are added as "; besides the wrap, N bytes in M ranges are bad" (a
//     block that a wrap point cuts in two is the wrap's, also in a range
//     that a neighbour gone bad alike joined):
//     real capacity P of TOTAL bytes: writes past it come back at offset 0
//   - bad ranges that run without a gap from S to the end, most of their
//     bytes bad; when they are all alike, what reads give is added as
//     " (reads give zeros)", " (reads give 0xFF bytes)", " (reads fail)" or
//     " (reads give bytes written at other offsets)"; bad ranges below S as
//     "; below it, N bytes in M ranges are bad" (from an offset: "; from
//     offset FROM to it, N bytes in M ranges are bad"):
//     real capacity S of TOTAL bytes: what lies past it is lost
//     nothing verified: all TOTAL bytes are lost        (when S is 0)
//     nothing verified from offset FROM: all N bytes from there are lost
//                                              (when S is FROM, above 0)
//   - any other map:
//     N bytes in M ranges are bad; the rest verified
//     N bytes in M ranges are bad; the rest from offset FROM verified
// N counts the bytes that differ in changed ranges, and all the bytes of
// the others.
std::string mapVerdict(const DeviceMap &map, int64_t from, int64_t total);
