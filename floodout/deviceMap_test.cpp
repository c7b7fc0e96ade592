// Tests of the device map: what one block holds, how blocks merge into
// ranges, and the lines and verdict that devices which wrap, lose what lies
// past their real size, or go bad here and there give.
#include "floodout/deviceMap.h"
#include "floodout/fillSeeded.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{

// Offsets are 64-bit throughout, because the tests go past what 32 bits hold: 8 * GiB is
// 8,589,934,592. Each unit is built from the one before it, so the products are computed in
// int64_t and not in int.
constexpr int64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

// Gives the size bytes that the seeded stream holds from offset on. The stream depends on the seed
// set last with seedRandom, so a test has to seed first, and a reseed in between changes what
// later calls return. EXPECT_EQ is used because the ASSERT macros return without a value and so
// don't compile in a function that returns a string.
std::string seededAt(int64_t offset, int64_t size)
{
    std::string bytes(static_cast<size_t>(size), '\0');
    EXPECT_EQ(fillSeededAt(bytes.data(), bytes.size(), static_cast<uint64_t>(offset)), 0);
    return bytes;
}

// What the classifier hands back for one block. In the cases below source is -1 unless the block
// is moved, and changedBytes is 0 unless it is changed.
struct Classified {
    BlockKind kind;
    int64_t source, changedBytes;
};

// Runs the fast or the plain classifier on one block, where at is the block's offset in the data.
// The length comes from got alone, so expected must hold at least as many bytes.
Classified classify(const std::string &got, const std::string &expected, int64_t at, bool seeded,
                    bool plain)
{
    // Both outputs start at 0, while the cases expect a source of -1 for blocks that are not
    // moved. The tests therefore also check that the classifier sets source itself for those
    // kinds, and doesn't leave it as it was.
    Classified c{};
    // Both classifiers share one signature, so the conditional picks the function and the
    // arguments are written once. The two can't be called differently by mistake.
    c.kind = (plain ? classifyBlockPlain : classifyBlock)(got.data(), expected.data(), got.size(),
                                                          at, seeded, &c.source, &c.changedBytes);
    return c;
}

// Every rule for one block, fast and plain alike: a block read at 8192
// (the short ones are the last block of the data) of seeded bytes or
// letters.
TEST(DeviceMap, ClassifyBlock)
{
    // ASSERT and not EXPECT: all the blocks below come from this seed, so nothing after a failure
    // here would mean anything.
    ASSERT_EQ(seedRandom("blocks"), 0);
    const std::string written = seededAt(8192, 4096);
    std::string threeFlipped = written, halfChanged = written;
    // The first byte, one in the middle and the last, so that a count which misses either end of
    // the block gives less than 3.
    for (size_t at : {0u, 1000u, 4095u})
        threeFlipped[at] ^= 1;
    // XOR with a value other than zero changes each byte it touches, so exactly the 2048 bytes
    // from 2048 to 4095 differ: half of 4096, the largest count still called changed.
    for (size_t at = 2048; at < 4096; at++)
        halfChanged[at] ^= 0x5a;
    // One byte more, 2049 of 4096, tips the block from changed to other. Together with halfChanged
    // this pins the limit from both sides.
    std::string moreThanHalf = halfChanged;
    moreThanHalf[0] ^= 0x5a;
    // A single byte that isn't zero is enough for the block to stop counting as never written. It
    // is too far from what was written to be changed, which leaves other.
    std::string zerosButOne(4096, '\0');
    zerosButOne[300] = 1;
    // The seed is switched just long enough to make one block, then set back. The table below
    // calls seededAt while it is being built, so without the second switch its moved blocks would
    // come from the wrong stream.
    ASSERT_EQ(seedRandom("another seed"), 0);
    const std::string anotherSeed = seededAt(8192, 4096);
    ASSERT_EQ(seedRandom("blocks"), 0);

    // One block as read and what the classifier must say of it. The defaults fit the kinds that
    // have neither a source nor a count, so a case names those two only where they matter.
    struct Case {
        const char *name;
        std::string got;
        bool seeded = true; // else letters were written

        BlockKind kind;
        int64_t source = -1;
        int64_t changedBytes = 0;
    };
    // Moved blocks are found at any multiple of 512 tried here: 1,000,448 is 1954 * 512 but 244.25
    // blocks of 4096. The stream from 8200 is no multiple of 16 and gives other. The right first
    // 16 bytes aren't enough, since the rest must match too, and a block of 10 bytes is too short
    // to name its source. Letters say nothing about where they came from, so with them even 4096
    // wrong bytes are changed and not other or never written.
    const Case cases[] = {
        {.name = "what was written", .got = written, .kind = BlockKind::good},
        {.name = "another block's bytes",
         .got = seededAt(MiB, 4096),
         .kind = BlockKind::moved,
         .source = MiB},
        {.name = "bytes from a multiple of 512, not of 4096",
         .got = seededAt(8192 + 1000448, 4096),
         .kind = BlockKind::moved,
         .source = 8192 + 1000448},
        {.name = "bytes from 8 GiB on",
         .got = seededAt(8 * GiB + 8192, 4096),
         .kind = BlockKind::moved,
         .source = 8 * GiB + 8192},
        {.name = "another block's first 16 bytes, then zeros",
         .got = seededAt(MiB, 16) + std::string(4080, '\0'),
         .kind = BlockKind::other},
        {.name = "its own first 16 bytes, then zeros",
         .got = written.substr(0, 16) + std::string(4080, '\0'),
         .kind = BlockKind::other},
        {.name = "the stream from an offset no multiple of 16",
         .got = seededAt(8200, 4096),
         .kind = BlockKind::other},
        {.name = "another seed's bytes", .got = anotherSeed, .kind = BlockKind::other},
        {.name = "zeros", .got = std::string(4096, '\0'), .kind = BlockKind::neverWrittenZeros},
        {.name = "0xFF bytes", .got = std::string(4096, '\xff'), .kind = BlockKind::neverWrittenFF},
        {.name = "zeros but one byte", .got = zerosButOne, .kind = BlockKind::other},
        {.name = "three bytes flipped",
         .got = threeFlipped,
         .kind = BlockKind::changed,
         .changedBytes = 3},
        {.name = "half the bytes changed",
         .got = halfChanged,
         .kind = BlockKind::changed,
         .changedBytes = 2048},
        {.name = "one more than half changed", .got = moreThanHalf, .kind = BlockKind::other},
        {.name = "short: another block's bytes",
         .got = seededAt(MiB, 100),
         .kind = BlockKind::moved,
         .source = MiB},
        {.name = "short: zeros",
         .got = std::string(100, '\0'),
         .kind = BlockKind::neverWrittenZeros},
        {.name = "shorter than what names an offset",
         .got = seededAt(MiB, 10),
         .kind = BlockKind::other},
        {.name = "letters: zeros",
         .got = std::string(4096, '\0'),
         .seeded = false,
         .kind = BlockKind::changed,
         .changedBytes = 4096},
        {.name = "letters: one byte changed",
         .got = std::string(4095, 'A') + "B",
         .seeded = false,
         .kind = BlockKind::changed,
         .changedBytes = 1},
    };
    for (const auto &c : cases)
        for (bool plain : {false, true}) {
            // What should have been read is cut to the length of the case, so a short block of 100
            // bytes is compared with the first 100 written at 8192. The half that separates
            // changed from other then refers to that length.
            std::string expected =
                c.seeded ? written.substr(0, c.got.size()) : std::string(c.got.size(), 'A');
            Classified got = classify(c.got, expected, 8192, c.seeded, plain);
            EXPECT_EQ(got.kind, c.kind) << c.name << (plain ? ", plain" : "");
            EXPECT_EQ(got.source, c.source) << c.name << (plain ? ", plain" : "");
            EXPECT_EQ(got.changedBytes, c.changedBytes) << c.name << (plain ? ", plain" : "");
        }
}

// The fast rules agree with the plain ones on blocks pieced together from
// what was written, other blocks' bytes, zeros, 0xFF bytes and noise, with
// bytes flipped here and there, of every size.
TEST(DeviceMap, ClassifyAgreesWithThePlainModel)
{
    ASSERT_EQ(seedRandom("agree"), 0);
    // A fixed seed gives the same 400 rounds in each run, so the round number in a failure message
    // is enough to find the block again.
    std::mt19937 random(31);
    for (int round = 0; round < 400; round++) {
        // Blocks start at one of the 64 multiples of 4096 from 0 to 258,048. About a third of the
        // rounds draw a size from 1 to 4096, as the last block of the data may have; the others
        // take a full block.
        const int64_t at = 4096 * static_cast<int64_t>(random() % 64);
        const size_t size = random() % 3 == 0 ? 1 + random() % 4096 : 4096;
        const std::string expected = seededAt(at, static_cast<int64_t>(size));
        std::string got;
        // Pieces are appended until the block is full. Each adds at least one byte, because got is
        // still shorter than expected when substr is called and the other kinds append piece
        // bytes, so the loop ends.
        while (got.size() < size) {
            // Half the pieces are as long as the whole block. When the first one is, the block is
            // of one kind throughout, which gives wholly moved, zero or 0xFF blocks that short
            // random pieces would hardly produce.
            size_t piece = random() % 2 == 0 ? size : 1 + random() % size;
            switch (random() % 5) {
            case 0:
                got += expected.substr(got.size(), piece);
                break;
            case 1:
                // The shift is a multiple of 512 from 0 to 32,256, and got.size() is added so that
                // the bytes sit where they would in a block moved as a whole. With at 8192, a
                // shift of 1024 and 300 bytes already there, the piece starts at 9516, as in a
                // block whose source is 9216. A shift of 0 gives the bytes that were written.
                got += seededAt(at + 512 * static_cast<int64_t>(random() % 64) +
                                    static_cast<int64_t>(got.size()),
                                static_cast<int64_t>(piece));
                break;
            case 2:
                got += std::string(piece, '\0');
                break;
            case 3:
                got += std::string(piece, '\xff');
                break;
            default:
                for (size_t i = 0; i < piece; i++)
                    got += static_cast<char>(random());
            }
        }
        // The last piece may run past the end of the block, so the surplus is cut off before any
        // byte is flipped.
        got.resize(size);
        // Up to three flips. The mask is from 1 to 255 and so changes the byte it hits, though two
        // flips may land on the same byte and undo each other.
        for (int flips = static_cast<int>(random() % 4); flips > 0; flips--)
            got[random() % size] ^= static_cast<char>(1 + random() % 255);
        // The same bytes go through both sets of rules, once as seeded data and once as if letters
        // had been written, where a source can't be told. ASSERT ends the test at the first round
        // in which the two classifiers differ.
        for (bool seeded : {true, false}) {
            Classified fast = classify(got, expected, at, seeded, false);
            Classified plain = classify(got, expected, at, seeded, true);
            ASSERT_EQ(fast.kind, plain.kind) << "round " << round;
            ASSERT_EQ(fast.source, plain.source) << "round " << round;
            ASSERT_EQ(fast.changedBytes, plain.changedBytes) << "round " << round;
        }
    }
}

// Turns the ranges into text in the order the map holds them. Comparing the whole list makes a
// missing, extra, split or misplaced range fail the test, and not just one with wrong words.
std::vector<std::string> lines(const DeviceMap &map)
{
    std::vector<std::string> out;
    for (const MapRange &r : map.ranges)
        out.push_back(mapLine(r));
    return out;
}

// Bad blocks that follow each other and went bad alike make one range;
// good blocks are only counted.
TEST(DeviceMap, Ranges)
{
    // One call of mapAdd. The cases fill it by position, so the order of the fields matters: kind,
    // offset, size, then source and changed bytes, which may be left out.
    struct Block {
        BlockKind kind;
        int64_t at, size, source = -1, changedBytes = 0;
    };
    // The blocks fed to one map, the lines they must give, and good, the number of bytes, not of
    // blocks, that were right: a block of 4096 and one of 100 make 4196.
    struct Case {
        const char *name;
        std::vector<Block> blocks;
        std::vector<std::string> lines;
        int64_t good = 0;
    };
    // Lines name the first and the last byte, so two blocks from 0 on are 0-8,191. Moved blocks
    // join by distance and not by source: 1,000,448 - 0 and 1,004,544 - 4096 are both 1,000,448,
    // while the third block comes from 2,000,896 further on and starts a new range although it
    // follows directly. The source printed is that of the first byte of the range.
    const Case cases[] = {
        {.name = "good blocks are counted, not kept",
         .blocks = {{BlockKind::good, 0, 4096}, {BlockKind::good, 4096, 100}},
         .lines = {},
         .good = 4196},
        {.name = "alike neighbours join, and their changed bytes add up",
         .blocks = {{BlockKind::changed, 0, 4096, -1, 3}, {BlockKind::changed, 4096, 4096, -1, 1}},
         .lines = {"0-8,191 changed: 4 bytes differ"}},
        {.name = "a good block between splits",
         .blocks = {{BlockKind::unreadable, 0, 4096},
                    {BlockKind::good, 4096, 4096},
                    {BlockKind::unreadable, 8192, 4096}},
         .lines = {"0-4,095 unreadable", "8,192-12,287 unreadable"},
         .good = 4096},
        {.name = "zeros and 0xFF bytes are not alike",
         .blocks = {{BlockKind::neverWrittenZeros, 0, 4096},
                    {BlockKind::neverWrittenFF, 4096, 4096},
                    {BlockKind::neverWrittenFF, 8192, 50}},
         .lines = {"0-4,095 never written (zeros)", "4,096-8,241 never written (0xFF)"}},
        {.name = "moved from the same distance joins, from another splits",
         .blocks = {{BlockKind::moved, 0, 4096, 1000448},
                    {BlockKind::moved, 4096, 4096, 1004544},
                    {BlockKind::moved, 8192, 4096, 8192 + 2000896},
                    {BlockKind::other, 12288, 4096}},
         .lines = {"0-8,191 moved: holds what was written at offset 1,000,448",
                   "8,192-12,287 moved: holds what was written at offset 2,009,088",
                   "12,288-16,383 other"}},
        {.name = "one changed byte",
         .blocks = {{BlockKind::changed, 8 * GiB, 4096, -1, 1}},
         .lines = {"8,589,934,592-8,589,938,687 changed: 1 byte differs"}},
    };
    // Each case gets a map of its own, and its blocks are added in rising order of offset, as a
    // check from front to back does. Joining depends on that order, since a block can extend the
    // range just before it.
    for (const auto &c : cases) {
        DeviceMap map;
        for (const Block &b : c.blocks)
            mapAdd(&map, b.kind, b.at, static_cast<size_t>(b.size), b.source, b.changedBytes);
        EXPECT_EQ(lines(map), c.lines) << c.name;
        EXPECT_EQ(map.good, c.good) << c.name;
    }
}

// A device in memory: what it gives back for the data written.
using Device = std::function<std::string(const std::string &written)>;

// Writes at x land at x mod period, so a read at x gives what was written
// last there: the bytes of the largest offset congruent to x below the
// end. That offset moves on with x, a run at a time, until the next lap.
Device wrapsAt(int64_t period)
{
    // The period is captured by value, because the device is called long after wrapsAt has
    // returned. The other device makers below do the same with their arguments.
    return [period](const std::string &written) {
        const int64_t total = static_cast<int64_t>(written.size());
        std::string got(written.size(), '\0');
        // With a period of 3,670,016 and 10,485,760 bytes written, x = 0 gives a run of 10,485,759
        // % 3,670,016 + 1 = 3,145,728 and a source two periods on, at 7,340,032. From 3,145,728
        // the run is a full period and the source one period on, at 6,815,744. From 6,815,744 the
        // quotient is 0, so the last lap holds its own bytes. A run is at least 1, so x moves on
        // each time.
        for (int64_t x = 0, run; x < total; x += run) {
            run = std::min((total - 1 - x) % period + 1, total - x);
            written.copy(got.data() + x, static_cast<size_t>(run),
                         static_cast<size_t>(x + (total - 1 - x) / period * period));
        }
        return got;
    };
}

// Everything from size on reads back as the bytes that fill gives.
Device lostPast(int64_t size, std::function<char()> fill)
{
    // Starts from a perfect copy and overwrites the tail. fill is called once for each byte, in
    // order, so it may return something new every time, as noise does. A size at or past the end
    // leaves the data as it was.
    return [size, fill](const std::string &written) {
        std::string got = written;
        for (size_t x = static_cast<size_t>(size); x < got.size(); x++)
            got[x] = fill();
        return got;
    };
}

// A device that changes single bytes of what another one gives back, or of the written data itself
// if before is null. The offsets are where the byte is read, not where it was written, and must
// lie within the data. An offset listed twice would be flipped back.
Device flips(std::vector<int64_t> offsets, Device before = nullptr)
{
    return [offsets, before](const std::string &written) {
        std::string got = before ? before(written) : written;
        for (int64_t x : offsets)
            got[static_cast<size_t>(x)] ^= 0x20;
        return got;
    };
}

// What before gives, with length bytes from at on read back as zeros.
Device zeroes(int64_t at, int64_t length, Device before)
{
    // Exactly as many bytes go in as come out, so the data keeps its length and what follows stays
    // in place. For that the range must lie within the data.
    return [at, length, before](const std::string &written) {
        std::string got = before(written);
        got.replace(static_cast<size_t>(at), static_cast<size_t>(length),
                    static_cast<size_t>(length), '\0');
        return got;
    };
}

// What before gives, with length bytes from at on read back as those
// written at source: a block the device put in the wrong place.
Device copies(int64_t at, int64_t length, int64_t source, Device before)
{
    // The new bytes are taken from what was written and not from what before gives, so source
    // names the offset the map should report even when before wraps. With a block from 1,052,672
    // put at 1,048,576 the line must say 1,052,672, although the wrapped device itself would give
    // bytes from a later lap there.
    return [at, length, source, before](const std::string &written) {
        std::string got = before(written);
        got.replace(static_cast<size_t>(at), static_cast<size_t>(length), written,
                    static_cast<size_t>(source), static_cast<size_t>(length));
        return got;
    };
}

// The generator is kept between calls, so a run of calls gives changing bytes and not one byte
// over and over. The fixed seed makes them the same in each run of the test.
char noise()
{
    static std::mt19937 random(7);
    return static_cast<char>(random());
}

// Devices that keep what they are given, wrap, lose what lies past their
// real size or go bad here and there: the data written, read back block by
// block as a check does, gives these ranges and this verdict.
TEST(DeviceMap, SyntheticDevices)
{
    // One device and all that is expected of it. A case that sets nothing but its name, lines and
    // verdict is 3 MiB of seeded bytes, read from 0 on a device that keeps them.
    struct Case {
        const char *name;
        int64_t total = 3 * MiB;
        int64_t from = 0; // where the check began
        bool seeded = true;
        // Flipping no offsets gives back what was written: the perfect device.
        Device device = flips({});
        // The end is not included, and a block counts as failed if its first byte lies in the
        // range. Equal bounds therefore mean that no read fails, and 204,800 to 208,896 is one
        // block.
        int64_t unreadableFrom = 0, unreadableTo = 0; // reads that fail
        std::vector<std::string> lines;
        std::string verdict;
    };
    // A wrap at 1,003,008 shows how the numbers arise. Three laps end at 3,009,024 and leave
    // 136,704 bytes for the last, so wrap points lie at 136,704, 1,139,712 and 2,142,720. The
    // blocks they cut in two aren't counted as damage. The last one lies 512 bytes into its block:
    // 511 of those happen to differ, few enough for changed, so it joins the next block's two
    // flipped bytes as 513, and the verdict must still count just the 2. Changed ranges count the
    // bytes that differ, other kinds their whole length.
    const Case cases[] = {
        {.name = "a device that keeps everything", .lines = {}, .verdict = "every byte verified"},
        {.name = "wraps at 3.5 MiB, 10 MiB written",
         .total = 10 * MiB,
         .device = wrapsAt(3 * MiB + 512 * KiB),
         .lines = {"0-3,145,727 moved: holds what was written at offset 7,340,032",
                   "3,145,728-6,815,743 moved: holds what was written at offset 6,815,744"},
         .verdict = "real capacity 3,670,016 of 10,485,760 bytes: writes past it come back at "
                    "offset 0"},
        {.name = "wraps at 1 MiB, a byte flipped in a moved lap: a block no wrap point cuts",
         .total = 4 * MiB,
         .device = flips({8192 + 100}, wrapsAt(MiB)),
         .lines = {"0-8,191 moved: holds what was written at offset 3,145,728",
                   "8,192-12,287 other",
                   "12,288-1,048,575 moved: holds what was written at offset 3,158,016",
                   "1,048,576-2,097,151 moved: holds what was written at offset 3,145,728",
                   "2,097,152-3,145,727 moved: holds what was written at offset 3,145,728"},
         .verdict = "real capacity 1,048,576 of 4,194,304 bytes: writes past it come back at "
                    "offset 0; besides the wrap, 4,096 bytes in 1 range are bad"},
        {.name = "wraps at a multiple of 512 bytes, not of 4096: the blocks cut in two are other",
         .device = wrapsAt(1000448),
         .lines = {"0-143,359 moved: holds what was written at offset 3,001,344",
                   "143,360-147,455 other",
                   "147,456-1,142,783 moved: holds what was written at offset 2,148,352",
                   "1,142,784-1,146,879 other",
                   "1,146,880-2,142,207 moved: holds what was written at offset 2,147,328",
                   "2,142,208-2,146,303 other"},
         .verdict = "real capacity 1,000,448 of 3,145,728 bytes: writes past it come back at "
                    "offset 0"},
        {.name = "wraps at a multiple of 512 bytes, a block gone bad beside one cut in two",
         .device = flips({139264 + 5}, wrapsAt(1000448)),
         .lines = {"0-139,263 moved: holds what was written at offset 3,001,344",
                   "139,264-147,455 other",
                   "147,456-1,142,783 moved: holds what was written at offset 2,148,352",
                   "1,142,784-1,146,879 other",
                   "1,146,880-2,142,207 moved: holds what was written at offset 2,147,328",
                   "2,142,208-2,146,303 other"},
         .verdict = "real capacity 1,000,448 of 3,145,728 bytes: writes past it come back at "
                    "offset 0; besides the wrap, 4,096 bytes in 1 range are bad"},
        {.name = "wraps 512 bytes into a block, bytes changed in the block after it",
         .device = flips({2146304 + 7, 2146304 + 9}, wrapsAt(1003008)),
         .lines = {"0-135,167 moved: holds what was written at offset 3,009,024",
                   "135,168-139,263 other",
                   "139,264-1,138,687 moved: holds what was written at offset 2,145,280",
                   "1,138,688-1,142,783 other",
                   "1,142,784-2,142,207 moved: holds what was written at offset 2,145,792",
                   "2,142,208-2,150,399 changed: 513 bytes differ"},
         .verdict = "real capacity 1,003,008 of 3,145,728 bytes: writes past it come back at "
                    "offset 0; besides the wrap, 2 bytes in 1 range are bad"},
        {.name = "wraps at 3.5 MiB, a block zeroed in the last lap, one unreadable in a moved lap",
         .total = 10 * MiB,
         .device = zeroes(8 * MiB, 4096, wrapsAt(3 * MiB + 512 * KiB)),
         .unreadableFrom = MiB,
         .unreadableTo = MiB + 4096,
         .lines = {"0-1,048,575 moved: holds what was written at offset 7,340,032",
                   "1,048,576-1,052,671 unreadable",
                   "1,052,672-3,145,727 moved: holds what was written at offset 8,392,704",
                   "3,145,728-6,815,743 moved: holds what was written at offset 6,815,744",
                   "8,388,608-8,392,703 never written (zeros)"},
         .verdict = "real capacity 3,670,016 of 10,485,760 bytes: writes past it come back at "
                    "offset 0; besides the wrap, 8,192 bytes in 2 ranges are bad"},
        {.name = "wraps at 3.5 MiB, a block of the last lap holds the next block's bytes",
         .total = 10 * MiB,
         .device = copies(8 * MiB, 4096, 8 * MiB + 4096, wrapsAt(3 * MiB + 512 * KiB)),
         .lines = {"0-3,145,727 moved: holds what was written at offset 7,340,032",
                   "3,145,728-6,815,743 moved: holds what was written at offset 6,815,744",
                   "8,388,608-8,392,703 moved: holds what was written at offset 8,392,704"},
         .verdict = "real capacity 3,670,016 of 10,485,760 bytes: writes past it come back at "
                    "offset 0; besides the wrap, 4,096 bytes in 1 range are bad"},
        {.name = "wraps at 3.5 MiB, a block of a moved lap holds the next block's bytes",
         .total = 10 * MiB,
         .device = copies(MiB, 4096, MiB + 4096, wrapsAt(3 * MiB + 512 * KiB)),
         .lines = {"0-1,048,575 moved: holds what was written at offset 7,340,032",
                   "1,048,576-1,052,671 moved: holds what was written at offset 1,052,672",
                   "1,052,672-3,145,727 moved: holds what was written at offset 8,392,704",
                   "3,145,728-6,815,743 moved: holds what was written at offset 6,815,744"},
         .verdict = "real capacity 3,670,016 of 10,485,760 bytes: writes past it come back at "
                    "offset 0; besides the wrap, 4,096 bytes in 1 range are bad"},
        {.name = "zeros past 2 MiB + 4 KiB",
         .device = lostPast(2 * MiB + 4096, [] { return '\0'; }),
         .lines = {"2,101,248-3,145,727 never written (zeros)"},
         .verdict = "real capacity 2,101,248 of 3,145,728 bytes: what lies past it is lost "
                    "(reads give zeros)"},
        {.name = "0xFF bytes past 2 MiB + 4 KiB, a short last block",
         .total = 3 * MiB + 100,
         .device = lostPast(2 * MiB + 4096, [] { return '\xff'; }),
         .lines = {"2,101,248-3,145,827 never written (0xFF)"},
         .verdict = "real capacity 2,101,248 of 3,145,828 bytes: what lies past it is lost "
                    "(reads give 0xFF bytes)"},
        {.name = "noise past 2 MiB + 4 KiB",
         .device = lostPast(2 * MiB + 4096, noise),
         .lines = {"2,101,248-3,145,727 other"},
         .verdict = "real capacity 2,101,248 of 3,145,728 bytes: what lies past it is lost"},
        {.name = "zeros past a multiple of 512 bytes: the capacity to the block below",
         .device = lostPast(2 * MiB + 4096 + 512, [] { return '\0'; }),
         .lines = {"2,101,248-2,105,343 other", "2,105,344-3,145,727 never written (zeros)"},
         .verdict = "real capacity 2,101,248 of 3,145,728 bytes: what lies past it is lost"},
        {.name = "reads that fail past 2 MiB",
         .unreadableFrom = 2 * MiB,
         .unreadableTo = 3 * MiB,
         .lines = {"2,097,152-3,145,727 unreadable"},
         .verdict = "real capacity 2,097,152 of 3,145,728 bytes: what lies past it is lost "
                    "(reads fail)"},
        {.name = "bytes flipped in three blocks",
         .device = flips({409600 + 1, 409600 + 2, 409600 + 3, 413696 + 4095, 1228800, 1228801}),
         .lines = {"409,600-417,791 changed: 4 bytes differ",
                   "1,228,800-1,232,895 changed: 2 bytes differ"},
         .verdict = "6 bytes in 2 ranges are bad; the rest verified"},
        {.name = "a read that fails",
         .unreadableFrom = 204800,
         .unreadableTo = 208896,
         .lines = {"204,800-208,895 unreadable"},
         .verdict = "4,096 bytes in 1 range are bad; the rest verified"},
        {.name = "a flipped byte, and zeros past 2 MiB",
         .device = flips({5000}, lostPast(2 * MiB, [] { return '\0'; })),
         .lines = {"4,096-8,191 changed: 1 byte differs",
                   "2,097,152-3,145,727 never written (zeros)"},
         .verdict = "real capacity 2,097,152 of 3,145,728 bytes: what lies past it is lost "
                    "(reads give zeros); below it, 1 byte in 1 range is bad"},
        {.name = "a flipped byte in the last block",
         .device = flips({3 * MiB - 1}),
         .lines = {"3,141,632-3,145,727 changed: 1 byte differs"},
         .verdict = "1 byte in 1 range is bad; the rest verified"},
        {.name = "zeros from the start",
         .device = lostPast(0, [] { return '\0'; }),
         .lines = {"0-3,145,727 never written (zeros)"},
         .verdict = "nothing verified: all 3,145,728 bytes are lost (reads give zeros)"},
        {.name = "letters: zeros past 2 MiB + 4 KiB",
         .seeded = false,
         .device = lostPast(2 * MiB + 4096, [] { return '\0'; }),
         .lines = {"2,101,248-3,145,727 changed: 1,044,480 bytes differ"},
         .verdict = "real capacity 2,101,248 of 3,145,728 bytes: what lies past it is lost"},
        {.name = "letters: a flipped byte",
         .seeded = false,
         .device = flips({1000000}),
         .lines = {"999,424-1,003,519 changed: 1 byte differs"},
         .verdict = "1 byte in 1 range is bad; the rest verified"},
        // A check from an offset speaks only of the bytes it read.
        {.name = "from an offset, a device that keeps everything",
         .from = MiB + 100,
         .lines = {},
         .verdict = "every byte from offset 1,048,676 verified"},
        {.name = "from 4 KiB, wraps at 3.5 MiB: the part read proves the period",
         .total = 10 * MiB,
         .from = 4096,
         .device = wrapsAt(3 * MiB + 512 * KiB),
         .lines = {"4,096-3,145,727 moved: holds what was written at offset 7,344,128",
                   "3,145,728-6,815,743 moved: holds what was written at offset 6,815,744"},
         .verdict = "real capacity 3,670,016 of 10,485,760 bytes: writes past it come back at "
                    "offset 0"},
        {.name = "from an offset no multiple of 16, wraps at a multiple of 512 bytes",
         .from = 100,
         .device = wrapsAt(1000448),
         .lines = {"100-4,095 other",
                   "4,096-143,359 moved: holds what was written at offset 3,005,440",
                   "143,360-147,455 other",
                   "147,456-1,142,783 moved: holds what was written at offset 2,148,352",
                   "1,142,784-1,146,879 other",
                   "1,146,880-2,142,207 moved: holds what was written at offset 2,147,328",
                   "2,142,208-2,146,303 other"},
         .verdict = "real capacity 1,000,448 of 3,145,728 bytes: writes past it come back at "
                    "offset 0"},
        {.name = "from an offset no multiple of 16, a wrap point in the next block",
         .from = 100,
         .device = wrapsAt(1046576),
         .lines = {"100-8,191 other",
                   "8,192-1,048,575 moved: holds what was written at offset 2,101,344",
                   "1,048,576-1,052,671 other",
                   "1,052,672-2,097,151 moved: holds what was written at offset 2,099,248",
                   "2,097,152-2,101,247 changed: 1,996 bytes differ"},
         .verdict = "real capacity 1,046,576 of 3,145,728 bytes: writes past it come back at "
                    "offset 0"},
        {.name = "from within the last lap of a wrap",
         .total = 10 * MiB,
         .from = 7 * MiB,
         .device = wrapsAt(3 * MiB + 512 * KiB),
         .lines = {},
         .verdict = "every byte from offset 7,340,032 verified"},
        {.name = "from 1 MiB, zeros past 2 MiB + 4 KiB: still a real capacity",
         .from = MiB,
         .device = lostPast(2 * MiB + 4096, [] { return '\0'; }),
         .lines = {"2,101,248-3,145,727 never written (zeros)"},
         .verdict = "real capacity 2,101,248 of 3,145,728 bytes: what lies past it is lost "
                    "(reads give zeros)"},
        {.name = "from where the zeros begin: no capacity, only the bytes read",
         .from = 2 * MiB + 4096,
         .device = lostPast(2 * MiB + 4096, [] { return '\0'; }),
         .lines = {"2,101,248-3,145,727 never written (zeros)"},
         .verdict = "nothing verified from offset 2,101,248: all 1,044,480 bytes from there are "
                    "lost (reads give zeros)"},
        {.name = "from 4 KiB, a flipped byte, and zeros past 2 MiB",
         .from = 4096,
         .device = flips({5000}, lostPast(2 * MiB, [] { return '\0'; })),
         .lines = {"4,096-8,191 changed: 1 byte differs",
                   "2,097,152-3,145,727 never written (zeros)"},
         .verdict = "real capacity 2,097,152 of 3,145,728 bytes: what lies past it is lost "
                    "(reads give zeros); from offset 4,096 to it, 1 byte in 1 range is bad"},
        {.name = "from 400 KiB, bytes flipped in three blocks",
         .from = 409600,
         .device = flips({409600 + 1, 409600 + 2, 409600 + 3, 413696 + 4095, 1228800, 1228801}),
         .lines = {"409,600-417,791 changed: 4 bytes differ",
                   "1,228,800-1,232,895 changed: 2 bytes differ"},
         .verdict = "6 bytes in 2 ranges are bad; the rest from offset 409,600 verified"},
    };
    ASSERT_EQ(seedRandom("devices"), 0);
    // Made once, as long as the largest case needs, since the stream from 0 on begins alike
    // whatever its length. A case with a larger total needs a longer string here: substr would
    // quietly give less, and the loop below goes by c.total.
    const std::string seededData = seededAt(0, 10 * MiB + 100);
    for (const auto &c : cases) {
        const std::string written = c.seeded ? seededData.substr(0, static_cast<size_t>(c.total))
                                             : std::string(static_cast<size_t>(c.total), 'A');
        const std::string got = c.device(written);
        // The blocks are read through raw pointers, so the device has to give back as many bytes
        // as were written before the loop may run.
        ASSERT_EQ(got.size(), written.size()) << c.name;
        DeviceMap map;
        for (int64_t at = c.from, size; at < c.total; at += size) {
            // Blocks end at multiples of 4096 wherever the check starts. From 100 the first has
            // 3996 bytes and the next starts at 4096; with 3,145,828 bytes in all, the last has
            // 100. This is why a start that is no multiple of 16 affects the first block alone.
            size = std::min(4096 - at % 4096, c.total - at);
            // Set anew for each block, because an unreadable one skips the classifier and must
            // enter the map with no source and no changed bytes.
            int64_t source = -1, changedBytes = 0;
            BlockKind kind =
                at >= c.unreadableFrom && at < c.unreadableTo
                    ? BlockKind::unreadable
                    : classifyBlock(got.data() + at, written.data() + at, static_cast<size_t>(size),
                                    at, c.seeded, &source, &changedBytes);
            mapAdd(&map, kind, at, static_cast<size_t>(size), source, changedBytes);
        }
        EXPECT_EQ(lines(map), c.lines) << c.name;
        // The map keeps good blocks as a count and not as ranges, so the start and the total are
        // passed along: they tell the verdict which bytes outside the ranges were read and found
        // right.
        EXPECT_EQ(mapVerdict(map, c.from, c.total), c.verdict) << c.name;
    }
}

// Verdicts of maps too large to build in memory, and of maps that look
// like a wrap or a lost tail and are not.
TEST(DeviceMap, Verdicts)
{
    // A map written out by hand instead of built from blocks. The ranges must be such as mapAdd
    // would leave them: in rising order, without overlap, and neighbours that are alike already
    // joined.
    struct Case {
        const char *name;
        std::vector<MapRange> ranges;
        int64_t total;
        std::string verdict;
        int64_t from = 0; // where the check began
    };
    // In a wrap the distances are multiples of one period and shrink by it from lap to lap: 6 MiB
    // on 1 MiB gives 5, 4, 3, 2 and 1 MiB. Distances of 2 and 1.5 MiB fit no period. All below the
    // last lap must be moved or damaged, so 8,192 good bytes there rule a wrap out. Damage may be
    // small, as 8,192 bytes in 1 MiB, but not as large as the moved part, nor half the last lap. A
    // tail with 524,287 of 1,048,576 bytes changed, one short of half, is not lost.
    const Case cases[] = {
        {.name = "wraps at 8 GiB, 16 GiB written",
         .ranges = {{.kind = BlockKind::moved, .start = 0, .length = 8 * GiB, .source = 8 * GiB}},
         .total = 16 * GiB,
         .verdict = "real capacity 8,589,934,592 of 17,179,869,184 bytes: writes past it come "
                    "back at offset 0"},
        {.name = "wraps at 1,000,448 bytes, the last lap's first block mostly good",
         .ranges =
             {{.kind = BlockKind::moved, .start = 0, .length = 8192, .source = 1000448},
              {.kind = BlockKind::changed, .start = 8192, .length = 4096, .changedBytes = 1020}},
         .total = 1000448 + 9216,
         .verdict = "real capacity 1,000,448 of 1,009,664 bytes: writes past it come back at "
                    "offset 0"},
        {.name = "wraps at 1 MiB, 6 MiB written, a block zeroed in the lap moved by 1 MiB",
         .ranges =
             {{.kind = BlockKind::moved, .start = 0, .length = MiB, .source = 5 * MiB},
              {.kind = BlockKind::moved, .start = MiB, .length = MiB, .source = 5 * MiB},
              {.kind = BlockKind::moved, .start = 2 * MiB, .length = MiB, .source = 5 * MiB},
              {.kind = BlockKind::moved, .start = 3 * MiB, .length = MiB, .source = 5 * MiB},
              {.kind = BlockKind::moved, .start = 4 * MiB, .length = 65536, .source = 5 * MiB},
              {.kind = BlockKind::neverWrittenZeros, .start = 4 * MiB + 65536, .length = 4096},
              {.kind = BlockKind::moved,
               .start = 4 * MiB + 69632,
               .length = MiB - 69632,
               .source = 5 * MiB + 69632}},
         .total = 6 * MiB,
         .verdict = "real capacity 1,048,576 of 6,291,456 bytes: writes past it come back at "
                    "offset 0; besides the wrap, 4,096 bytes in 1 range are bad"},
        {.name = "one block moved at the start is no wrap",
         .ranges = {{.kind = BlockKind::moved, .start = 0, .length = 4096, .source = MiB}},
         .total = 2 * MiB,
         .verdict = "4,096 bytes in 1 range are bad; the rest verified"},
        {.name = "moved from distances that no wrap gives",
         .ranges =
             {{.kind = BlockKind::moved, .start = 0, .length = MiB, .source = 2 * MiB},
              {.kind = BlockKind::moved, .start = MiB, .length = MiB, .source = MiB + 3 * MiB / 2}},
         .total = 3 * MiB,
         .verdict = "2,097,152 bytes in 2 ranges are bad; the rest verified"},
        {.name = "every offset read from 1 MiB on is no wrap",
         .ranges = {{.kind = BlockKind::moved, .start = 0, .length = 2 * MiB, .source = MiB}},
         .total = 3 * MiB,
         .verdict = "2,097,152 bytes in 1 range are bad; the rest verified"},
        {.name = "noise up to one block moved as a wrap would move it is no wrap",
         .ranges = {{.kind = BlockKind::other, .start = 0, .length = MiB - 4096},
                    {.kind = BlockKind::moved,
                     .start = MiB - 4096,
                     .length = 4096,
                     .source = 2 * MiB - 4096}},
         .total = 2 * MiB,
         .verdict = "1,048,576 bytes in 2 ranges are bad; the rest verified"},
        {.name = "a wrap, and a bad block in its last lap",
         .ranges = {{.kind = BlockKind::moved, .start = 0, .length = MiB, .source = MiB},
                    {.kind = BlockKind::unreadable, .start = MiB + 4096, .length = 4096}},
         .total = 2 * MiB,
         .verdict = "real capacity 1,048,576 of 2,097,152 bytes: writes past it come back at "
                    "offset 0; besides the wrap, 4,096 bytes in 1 range are bad"},
        {.name = "a wrap, and zeros in a lap that is moved",
         .ranges = {{.kind = BlockKind::moved, .start = 0, .length = 40960, .source = MiB},
                    {.kind = BlockKind::neverWrittenZeros, .start = 40960, .length = 8192},
                    {.kind = BlockKind::moved,
                     .start = 49152,
                     .length = MiB - 49152,
                     .source = MiB + 49152}},
         .total = 2 * MiB,
         .verdict = "real capacity 1,048,576 of 2,097,152 bytes: writes past it come back at "
                    "offset 0; besides the wrap, 8,192 bytes in 1 range are bad"},
        {.name = "damage as large as the moved part is no wrap",
         .ranges = {{.kind = BlockKind::moved, .start = 0, .length = MiB / 2, .source = MiB},
                    {.kind = BlockKind::neverWrittenZeros, .start = MiB / 2, .length = MiB / 2}},
         .total = 2 * MiB,
         .verdict = "1,048,576 bytes in 2 ranges are bad; the rest verified"},
        {.name = "a last lap half lost is no wrap",
         .ranges = {{.kind = BlockKind::moved, .start = 0, .length = MiB, .source = MiB},
                    {.kind = BlockKind::unreadable, .start = MiB + 4096, .length = MiB / 2}},
         .total = 2 * MiB,
         .verdict = "1,572,864 bytes in 2 ranges are bad; the rest verified"},
        {.name = "a good stretch below the last lap is no wrap, damage or not",
         .ranges = {{.kind = BlockKind::moved, .start = 0, .length = MiB - 8192, .source = MiB},
                    {.kind = BlockKind::unreadable, .start = MiB + 4096, .length = 4096}},
         .total = 2 * MiB,
         .verdict = "1,044,480 bytes in 2 ranges are bad; the rest verified"},
        {.name = "past 2 MiB, some zeros and some noise",
         .ranges = {{.kind = BlockKind::neverWrittenZeros, .start = 2 * MiB, .length = 8192},
                    {.kind = BlockKind::other, .start = 2 * MiB + 8192, .length = MiB - 8192}},
         .total = 3 * MiB,
         .verdict = "real capacity 2,097,152 of 3,145,728 bytes: what lies past it is lost"},
        {.name = "the last MiB mostly right is no lost tail",
         .ranges = {{.kind = BlockKind::changed,
                     .start = 2 * MiB,
                     .length = MiB,
                     .changedBytes = MiB / 2 - 1}},
         .total = 3 * MiB,
         .verdict = "524,287 bytes in 1 range are bad; the rest verified"},
        {.name = "from 1 GiB, wraps at 8 GiB, 16 GiB written",
         .ranges = {{.kind = BlockKind::moved, .start = GiB, .length = 7 * GiB, .source = 9 * GiB}},
         .total = 16 * GiB,
         .verdict = "real capacity 8,589,934,592 of 17,179,869,184 bytes: writes past it come "
                    "back at offset 0",
         .from = GiB},
        {.name = "from 4 KiB, moved as a wrap would but from 8 KiB on is no wrap",
         .ranges = {{.kind = BlockKind::moved,
                     .start = 8192,
                     .length = MiB - 8192,
                     .source = MiB + 8192}},
         .total = 2 * MiB,
         .verdict = "1,040,384 bytes in 1 range are bad; the rest from offset 4,096 verified",
         .from = 4096},
        {.name = "from 1 MiB, unreadable to the end",
         .ranges = {{.kind = BlockKind::unreadable, .start = MiB, .length = 2 * MiB}},
         .total = 3 * MiB,
         .verdict = "nothing verified from offset 1,048,576: all 2,097,152 bytes from there are "
                    "lost (reads fail)",
         .from = MiB},
    };
    for (const auto &c : cases) {
        DeviceMap map;
        // Just the ranges are filled in and the count of good bytes stays at its initial 0, so the
        // verdicts expected here have to follow from the ranges, the start and the total.
        map.ranges = c.ranges;
        EXPECT_EQ(mapVerdict(map, c.from, c.total), c.verdict) << c.name;
    }
}

} // namespace
