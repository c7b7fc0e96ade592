// Tests of the counting core: every counting variant, the block loop and a
// failing read.
#include "popscan/count.h"
#include "testing/models.h"
#include "testing/streams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

// Compares the word counters with a byte-at-a-time count, first called directly on memory, then
// through countBits on temporary files and on a stream that fails. The direct tests take an index
// into countVariants() as their parameter and skip what the processor cannot run. countBits keeps
// one static block buffer between calls, so the stream tests choose the order of their inputs to
// leave old bytes in it. Random data is seeded from the sizes, so a failure repeats.
std::vector<unsigned char> randomBytes(size_t size, uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::vector<unsigned char> bytes(size);
    for (auto &b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

class Variant : public testing::TestWithParam<size_t>
{
};

// Odd word counts around every unrolling and vector width, at every
// misalignment; words beyond the count are all ones, so reading past the
// end shows.
TEST_P(Variant, AgreesWithByteCountOnRandomData)
{
    const CountVariant &variant = countVariants()[GetParam()];
    // The skip returns from the test before variant.count is called; running instructions the
    // processor lacks would end the whole test program.
    if (!variant.supported)
        GTEST_SKIP() << "this processor cannot run the " << variant.name << " variant";
    // 3, 4 and 5 surround the four-word loop, 15, 16 and 17 the sixteen-word one, and 7, 8 and 9
    // the point where the masked tail needs its second vector. 4096 words are one full block.
    const size_t wordCounts[] = {0,  1,  3,  4,  5,   7,   8,   9,    15,
                                 16, 17, 31, 33, 123, 124, 125, 4095, 4096};
    for (size_t words : wordCounts) {
        for (size_t offset = 0; offset < 8; offset++) {
            // The 64 extra bytes are the guard filled below. The seed differs for each pair, as
            // offset stays under 8.
            std::vector<unsigned char> bytes =
                randomBytes(offset + 8 * words + 64, words * 8 + offset);
            std::memset(bytes.data() + offset + 8 * words, 0xff, 64);
            const unsigned char *data = bytes.data() + offset;
            SCOPED_TRACE(testing::Message() << words << " words at offset " << offset);
            EXPECT_EQ(variant.count(data, words), oneBitsByteWise(data, 8 * words));
        }
    }
}

// A full block of ones is the largest input countBitsWith passes in one call. With four sums over
// 4096 words, each sum reaches 1024 * 64 = 65536, one more than 16 bits can hold.
TEST_P(Variant, CountsAllOnesWithoutOverflowingItsSums)
{
    const CountVariant &variant = countVariants()[GetParam()];
    if (!variant.supported)
        GTEST_SKIP() << "this processor cannot run the " << variant.name << " variant";
    std::vector<unsigned char> bytes(countBlockSize, 0xff);
    EXPECT_EQ(variant.count(bytes.data(), countBlockSize / 8), 8 * countBlockSize);
}

INSTANTIATE_TEST_SUITE_P(Count, Variant, testing::Range<size_t>(0, countVariants().size()),
                         [](const testing::TestParamInfo<size_t> &param) {
                             // The variant's name becomes part of the test's name, so names in the
                             // table must be unique and made of characters googletest accepts
                             // there.
                             return std::string(countVariants()[param.param].name);
                         });

// Returns a temporary file positioned at its start. The caller closes it, which also deletes it.
FILE *streamOf(const std::vector<unsigned char> &bytes)
{
    FILE *f = std::tmpfile();
    // An empty vector's data() may be null, so fwrite is not called with it.
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Needed between writing and reading the same stream, and it puts the first read at byte 0.
    std::rewind(f);
    return f;
}

TEST(CountBits, CountsEveryByteOnceAtBlockEdges)
{
    // Longest first: each later, shorter input lands on the leftovers of a
    // longer one in the block buffer.
    const size_t sizes[] = {3 * countBlockSize + 5,
                            2 * countBlockSize,
                            countBlockSize + 1,
                            countBlockSize,
                            countBlockSize - 1,
                            4097,
                            9,
                            8,
                            7,
                            1,
                            0};
    // The tail word is what varies: 5 bytes after three blocks make 5 / 8 + 1 = 1 word, while 8
    // bytes make 2, the second all zeros.
    for (size_t size : sizes) {
        std::vector<unsigned char> bytes = randomBytes(size, size);
        FILE *f = streamOf(bytes);
        BitCount count = countBits(f);
        SCOPED_TRACE(testing::Message() << size << " bytes");
        EXPECT_EQ(count.oneBits, oneBitsByteWise(bytes.data(), bytes.size()));
        EXPECT_EQ(count.charCount, size);
        EXPECT_FALSE(count.tooLarge);
        EXPECT_FALSE(std::ferror(f));
        std::fclose(f);
    }
}

TEST(CountBits, ShortInputAfterAllOnesShowsOnlyItsOwnBits)
{
    FILE *ones = streamOf(std::vector<unsigned char>(countBlockSize + 100, 0xff));
    EXPECT_EQ(countBits(ones).oneBits, 8 * (countBlockSize + 100));
    std::fclose(ones);

    // The bytes 0x61, 0x62 and 0x63 have 3, 3 and 4 set bits, hence 10. The other cases expect 0,
    // so a single leftover bit shows.
    const struct {
        const char *name;
        std::vector<unsigned char> bytes;
        uint64_t oneBits;
    } cases[] = {
        {"three bytes", {'a', 'b', 'c'}, 10},
        {"one zero byte", {0}, 0},
        {"eight zero bytes, a whole word", std::vector<unsigned char>(8, 0), 0},
        {"nothing", {}, 0},
    };
    for (const auto &c : cases) {
        // Fill the buffer with ones again before each short input.
        FILE *refill = streamOf(std::vector<unsigned char>(countBlockSize, 0xff));
        // Called only for what it leaves in the buffer; the count is not needed.
        countBits(refill);
        std::fclose(refill);
        FILE *f = streamOf(c.bytes);
        EXPECT_EQ(countBits(f).oneBits, c.oneBits) << c.name;
        std::fclose(f);
    }
}

TEST(CountBits, ReadFailureEndsTheCountAndLeavesTheErrorIndicator)
{
    // The failure comes at the very first read, within a block, exactly between two blocks, and
    // within the second block.
    const size_t goodBytes[] = {0, 100, countBlockSize, countBlockSize + 100};
    for (size_t good : goodBytes) {
        // good bytes of 0x0f, then the failure.
        std::vector<unsigned char> bytes(good, 0x0f);
        Source source{.data = bytes.data(), .size = good, .failAt = good};
        FILE *f = openSource(source);
        // Cleared so that the EIO checked below must come from this read.
        errno = 0;
        BitCount count = countBits(f);
        SCOPED_TRACE(testing::Message() << good << " bytes before the failure");
        EXPECT_TRUE(std::ferror(f));
        EXPECT_EQ(errno, EIO);
        EXPECT_LE(count.charCount, good);
        // Each 0x0f byte has 4 set bits, so the two counts can be checked against each other
        // however many bytes arrived before the failure.
        EXPECT_EQ(count.oneBits, 4 * count.charCount);
        std::fclose(f);
    }
}

} // namespace
