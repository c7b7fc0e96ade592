// Tests of the seeded pseudorandom stream.
#include "floodout/fillSeeded.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

std::string stream(const char *seed, const std::vector<size_t> &pieces, size_t total)
{
    EXPECT_EQ(seedRandom(seed), 0);
    std::string bytes(total, '\0');
    size_t at = 0;
    for (size_t i = 0; at < total; i++) {
        size_t piece = std::min(pieces[i % pieces.size()], total - at);
        EXPECT_EQ(fillSeeded(bytes.data() + at, piece), 0);
        at += piece;
    }
    return bytes;
}

// The bytes do not depend on how the stream is cut: pieces inside a cipher
// block, across blocks and across the pieces the cipher is fed at a time.
TEST(FillSeeded, SameBytesWhateverThePieces)
{
    const size_t total = 300000;
    const std::string whole = stream("pieces", {total}, total);
    struct Case {
        const char *name;
        std::vector<size_t> pieces;
    };
    const Case cases[] = {
        {"one byte at a time", {1}},
        {"odd pieces across cipher blocks", {15, 17, 3}},
        {"whole cipher blocks", {16}},
        {"pieces across the 16 KiB the cipher is fed", {16383, 16385, 65537}},
        {"chunks of the output buffer", {65536}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stream("pieces", c.pieces, total), whole) << c.name;
}

// The key stream of AES-256-CTR keyed by SHA-256("floodout"), counter from
// zero, as `openssl enc -aes-256-ctr` computes it; a new seed starts over.
TEST(FillSeeded, KnownBytesAndRestart)
{
    const std::string known = "\xc3\x19\xa3\xe0\x8a\x0c\x8f\xd6\x99\xf0\x8c\xec\x6b\xca\x24\x34";
    EXPECT_EQ(stream("floodout", {16}, 16), known);
    EXPECT_EQ(stream("floodout", {7}, 16), known);
    EXPECT_NE(stream("floodout ", {16}, 16), known);
}

// The stream made from SHA-256("floodout") at 8 GiB + 4096, counter block
// 0x20000100, as `openssl enc -aes-256-ctr` computes it: 48 bytes.
const std::string farBytes = "\xd1\xbe\xba\xeb\x76\x2f\xf1\x08\xf9\x12\x06\xed\xfb\xd0\x5c\xbc"
                             "\xaa\xd0\xb5\x95\x9e\x5d\x1f\xca\xe5\xa7\x91\x59\xc9\x53\xaa\xa6"
                             "\xfc\x9b\x8e\x95\x72\xe3\x79\x50\x96\x87\x3a\x30\x09\x58\x22\x7b";
const uint64_t farOffset = (uint64_t{8} << 30) + 4096;

std::string seededAt(uint64_t offset, size_t size)
{
    std::string bytes(size, '\0');
    EXPECT_EQ(fillSeededAt(bytes.data(), size, offset), 0);
    return bytes;
}

// A run that resumes at an offset makes, from there on, exactly the bytes
// an unbroken run makes: the running stream moved, partial blocks too.
TEST(FillSeeded, SeekMovesTheRunningStream)
{
    const size_t total = 70000;
    const std::string whole = stream("at", {total}, total);
    for (uint64_t offset : {uint64_t{0}, uint64_t{16}, uint64_t{4099}, uint64_t{16383}}) {
        ASSERT_EQ(seedRandom("at"), 0);
        ASSERT_EQ(fillSeeded(std::string(50, '\0').data(), 50), 0);
        ASSERT_EQ(seekSeeded(offset), 0);
        std::string next(40000, '\0');
        ASSERT_EQ(fillSeeded(next.data(), 17), 0);
        ASSERT_EQ(fillSeeded(next.data() + 17, next.size() - 17), 0);
        EXPECT_EQ(next, whole.substr(offset, next.size())) << "from " << offset;
    }
}

// Bytes made at an offset are the stream's bytes there, one call after
// another at odd offsets, while the running stream goes on untouched
// between them.
TEST(FillSeeded, AtAnyOffset)
{
    const size_t total = 70000;
    const std::string whole = stream("at", {total}, total);
    struct Case {
        const char *name;
        uint64_t offset;
        size_t size;
    };
    const Case cases[] = {
        {"from the start", 0, 100},
        {"the second cipher block", 16, 16},
        {"a 4 KiB block", 4096, 4096},
        {"odd offset, across cipher blocks", 4099, 37},
        {"the last byte of a cipher block", 15, 1},
        {"across the 16 KiB the cipher is fed", 5, 40000},
        {"a byte either side of a block boundary", 4095, 2},
        {"nothing", 77, 0},
    };
    ASSERT_EQ(seedRandom("at"), 0);
    size_t running = 0;
    for (const auto &c : cases) {
        EXPECT_EQ(seededAt(c.offset, c.size), whole.substr(c.offset, c.size)) << c.name;
        std::string next(7, '\0');
        ASSERT_EQ(fillSeeded(next.data(), next.size()), 0);
        EXPECT_EQ(next, whole.substr(running, next.size())) << "running stream after " << c.name;
        running += next.size();
    }

    ASSERT_EQ(seedRandom("floodout"), 0);
    EXPECT_EQ(seededAt(farOffset, 48), farBytes) << "at 8 GiB + 4096";
    EXPECT_EQ(seededAt(farOffset + 13, 20), farBytes.substr(13, 20)) << "at 8 GiB + 4109";
}

// Sixteen bytes made at a multiple of 16 name it; anything else names
// nothing.
TEST(FillSeeded, IndexOf)
{
    ASSERT_EQ(seedRandom("index"), 0);
    std::string flipped = seededAt(4096, 16);
    flipped[9] ^= 0x10;
    ASSERT_EQ(seedRandom("another seed"), 0);
    const std::string anotherSeed = seededAt(4096, 16);
    ASSERT_EQ(seedRandom("index"), 0);
    struct Case {
        const char *name;
        std::string bytes;
        int result;
        uint64_t index = 0;
    };
    const Case cases[] = {
        {"offset 0", seededAt(0, 16), 0, 0},
        {"offset 16", seededAt(16, 16), 0, 1},
        {"offset 4096", seededAt(4096, 16), 0, 256},
        {"offset 8 GiB + 4096", seededAt(farOffset, 16), 0, farOffset / 16},
        {"the last counter a signed offset holds", seededAt(INT64_MAX - 15, 16), 0,
         uint64_t{INT64_MAX} / 16},
        {"no multiple of 16", seededAt(4104, 16), -1},
        {"a bit flipped", flipped, -1},
        {"another seed's bytes", anotherSeed, -1},
        {"zeros", std::string(16, '\0'), -1},
        {"0xFF bytes", std::string(16, '\xff'), -1},
    };
    for (const auto &c : cases) {
        uint64_t index = 12345;
        EXPECT_EQ(seededIndexOf(c.bytes.data(), &index), c.result) << c.name;
        EXPECT_EQ(index, c.result == 0 ? c.index : 12345) << c.name;
    }

    // Bytes that another tool made for that key and counter.
    ASSERT_EQ(seedRandom("floodout"), 0);
    uint64_t index = 0;
    EXPECT_EQ(seededIndexOf(farBytes.data() + 16, &index), 0);
    EXPECT_EQ(index, farOffset / 16 + 1);
}

} // namespace
