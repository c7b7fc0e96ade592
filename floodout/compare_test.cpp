// Tests of the comparison of read bytes with expected ones, and of the
// pattern that makes the expected bytes.
#include "floodout/compare.h"
#include "floodout/fillSeeded.h"
#include "floodout/pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{

// Compares in the given pieces, as a read loop would.
Differences compareInPieces(const std::string &got, const std::string &expected,
                            const std::vector<size_t> &pieces, bool plain)
{
    // One record serves all the pieces, so its lastBlock carries over from call to call.
    Differences d;
    size_t at = 0;
    for (size_t piece : pieces) {
        (plain ? compareBytesPlain : compareBytes)(got.data() + at, expected.data() + at, piece,
                                                   static_cast<int64_t>(at), &d);
        at += piece;
    }
    return d;
}

TEST(Compare, FirstOffsetBytesAndBlocks)
{
    // Five whole blocks and a part block of 100 bytes, 20580 bytes in all.
    const std::string expected(5 * 4096 + 100, 'A');
    struct Case {
        const char *name;
        std::vector<size_t> changed; // offsets of the bytes made to differ
        std::vector<size_t> pieces;
        int64_t first, bytes, blocks;
    };
    // The pieces of each row add up to the whole length. In the split row, offsets 4100 and 8000
    // both lie in block 1, which runs from 4096 to 8191, while the first call ends at 6000;
    // lastBlock keeps the second call from counting that block again.
    const Case cases[] = {
        {"equal", {}, {expected.size()}, -1, 0, 0},
        {"one byte", {5000}, {expected.size()}, 5000, 1, 1},
        {"the last byte of a block and the first of the next",
         {4095, 4096},
         {expected.size()},
         4095,
         2,
         2},
        {"a block split across two calls counts once",
         {4100, 8000},
         {6000, expected.size() - 6000},
         4100,
         2,
         1},
        {"the part block at the end", {5 * 4096 + 99}, {expected.size()}, 5 * 4096 + 99, 1, 1},
        {"first and last blocks, in odd pieces", {0, 20000}, {1, 4095, 3, 16381, 100}, 0, 2, 2},
    };
    for (const auto &c : cases) {
        std::string got = expected;
        for (size_t at : c.changed)
            got[at] = 'B';
        for (bool plain : {false, true}) {
            Differences d = compareInPieces(got, expected, c.pieces, plain);
            EXPECT_EQ(d.first, c.first) << c.name << (plain ? ", plain" : "");
            EXPECT_EQ(d.bytes, c.bytes) << c.name << (plain ? ", plain" : "");
            EXPECT_EQ(d.blocks, c.blocks) << c.name << (plain ? ", plain" : "");
        }
    }
}

// The fast comparison agrees with the plain one on scattered differences,
// runs of them and pieces of every size.
TEST(Compare, AgreesWithThePlainModel)
{
    // A fixed seed, so that a failing round comes back with the same data on the next run.
    std::mt19937 random(25);
    for (int round = 0; round < 200; round++) {
        std::string expected(1 + random() % 40000, '\0');
        for (char &c : expected)
            c = static_cast<char>(random());
        std::string got = expected;
        int changes = static_cast<int>(random() % 6);
        for (int i = 0; i < changes; i++) {
            size_t at = random() % got.size();
            // About a third of the changes are runs of up to 8999 bytes, long enough to span
            // blocks, and the others single bytes; a run is cut off at the end of the data.
            size_t run = std::min<size_t>(got.size() - at, random() % 3 == 0 ? random() % 9000 : 1);
            // The value XORed in is 1 to 255, never 0, so each step really changes its byte. Where
            // runs overlap a byte may change back, which does no harm as both comparisons see the
            // same final text.
            for (size_t j = at; j < at + run; j++)
                got[j] = static_cast<char>(got[j] ^ (1 + random() % 255));
        }
        std::vector<size_t> pieces;
        // Pieces of 1 to 10000 bytes until the whole length is used up, so calls begin and end at
        // arbitrary places within blocks.
        for (size_t left = got.size(); left > 0;) {
            size_t piece = std::min<size_t>(left, 1 + random() % 10000);
            pieces.push_back(piece);
            left -= piece;
        }
        Differences fast = compareInPieces(got, expected, pieces, false);
        Differences plain = compareInPieces(got, expected, pieces, true);
        ASSERT_EQ(fast.first, plain.first) << "round " << round;
        ASSERT_EQ(fast.bytes, plain.bytes) << "round " << round;
        ASSERT_EQ(fast.blocks, plain.blocks) << "round " << round;
    }
}

// The pattern runs on across pieces of any size: a phrase from where the
// last piece left it, the seeded stream as one call would make it.
TEST(Pattern, RunsOnAcrossPieces)
{
    // The first three pieces end 1, 3 and 6 bytes into the seven-letter phrase, so each following
    // piece has to resume in the middle of it.
    const std::vector<size_t> pieces = {1, 2, 3, 70000, 5, 131072, 4095};
    size_t total = 0;
    for (size_t piece : pieces)
        total += piece;

    Pattern phrase{.phrase = "abcdefg", .length = 7};
    ASSERT_EQ(seedRandom("pattern"), 0);
    std::string seeded(total, '\0');
    ASSERT_EQ(fillSeeded(seeded.data(), total), 0);
    // Seeded again with the same text after the single large call, so that the pieces below start
    // from the same point of the stream.
    ASSERT_EQ(seedRandom("pattern"), 0);
    Pattern stream{.filling = Filling::seeded};
    // Left at its defaults, which are expected to give the letter A throughout.
    Pattern letters;

    std::string phraseOut, streamOut, lettersOut;
    for (size_t piece : pieces) {
        std::string buf(piece, '\0');
        ASSERT_EQ(fillPattern(&phrase, buf.data(), piece), 0);
        phraseOut += buf;
        ASSERT_EQ(fillPattern(&stream, buf.data(), piece), 0);
        streamOut += buf;
        ASSERT_EQ(fillPattern(&letters, buf.data(), piece), 0);
        lettersOut += buf;
    }
    std::string repeats;
    // Whole phrases are added until they reach the total of 205178 bytes; that is 29311 phrases
    // and one letter, so the comparison cuts the last one short.
    while (repeats.size() < total)
        repeats += "abcdefg";
    EXPECT_EQ(phraseOut, repeats.substr(0, total));
    EXPECT_EQ(streamOut, seeded);
    EXPECT_EQ(lettersOut, std::string(total, 'A'));
}

} // namespace
