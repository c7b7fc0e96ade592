// Tests of the seeded pseudorandom stream.
#include "floodout/fillSeeded.h"

#include <gtest/gtest.h>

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

} // namespace
