// Tests of the two ways of writing: letters or random bytes, and phrases.
#include "floodout/writeModes.h"

#include "floodout/fillSeeded.h"
#include "testing/models.h"
#include "testing/streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

namespace
{

// Letters fill exactly COUNT bytes across 64 KiB chunks; a short write ends
// the loop with the bytes the stream took.
TEST(WriteFilled, LettersAndShortWrites)
{
    struct Case {
        const char *name;
        int64_t count;
        size_t room;
        int64_t written;
    };
    const Case cases[] = {
        {"one letter", 1, 1000000, 1},
        {"one byte past a chunk", 65537, 1000000, 65537},
        {"several chunks", 200000, 1000000, 200000},
        {"short write inside the second chunk", 200000, 70000, 70000},
        {"nothing taken", 5, 0, 0},
    };
    for (const auto &c : cases) {
        Sink sink{.room = c.room};
        FILE *f = openSink(sink, true);
        EXPECT_EQ(writeFilled(f, c.count, Filling::letters, false), c.written) << c.name;
        std::fclose(f);
        EXPECT_EQ(sink.bytes, std::string(static_cast<size_t>(c.written), 'A')) << c.name;
    }

    Sink sink;
    FILE *f = openSink(sink, true);
    EXPECT_EQ(writeFilled(f, 100000, Filling::random, false), 100000);
    std::fclose(f);
    EXPECT_NE(sink.bytes.substr(0, 65536).find_first_not_of('A'), std::string::npos);
}

// The seeded stream runs on across chunks, and a short write stops it with
// the bytes the stream took.
TEST(WriteFilled, SeededStreamAcrossChunks)
{
    ASSERT_EQ(seedRandom("chunks"), 0);
    std::string stream(200000, '\0');
    ASSERT_EQ(fillSeeded(stream.data(), stream.size()), 0);

    struct Case {
        const char *name;
        size_t room;
        int64_t written;
    };
    const Case cases[] = {
        {"all of it", SIZE_MAX, 200000},
        {"short write inside the third chunk", 140000, 140000},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(seedRandom("chunks"), 0);
        Sink sink{.room = c.room};
        FILE *f = openSink(sink, true);
        EXPECT_EQ(writeFilled(f, 200000, Filling::seeded, false), c.written) << c.name;
        std::fclose(f);
        EXPECT_EQ(sink.bytes, stream.substr(0, static_cast<size_t>(c.written))) << c.name;
    }
}

TEST(WriteRepeats, SameAsOneWritePerRepeat)
{
    struct Case {
        const char *name;
        std::string phrase;
        int64_t count;
        size_t room;            // bytes the stream takes before it fails
        size_t bufferSize = 16; // the area, phrase included
    };
    const Case cases[] = {
        {"one byte, several chunks", "A", 40, 1000},
        {"fewer repeats than the buffer holds", "ab", 3, 1000},
        {"repeats that do not fill the buffer evenly", "abc", 11, 1000},
        {"phrase fills the area", std::string(16, 'x'), 3, 1000},
        {"phrase fills the area, fewer bytes wanted", std::string(15, 'x') + "!", 1, 1000},
        {"failure inside a repeat", "abc", 11, 7},
        {"failure at a repeat boundary", "abc", 11, 15},
        {"failure at a chunk boundary", "abcd", 9, 16},
        {"failure at once", "ab", 5, 0},
        {"failure in a long phrase", std::string(20, 'q'), 4, 50},
        {"failure just after the last byte", "ab", 4, 8},
        {"block chunks", "abc", 10000, 100000, 10000},
        {"block chunks, phrase above a block", std::string(4999, 'm') + "n", 20, 200000, 10000},
        {"block chunks, phrase most of the area", std::string(8999, 'o') + "p", 5, 100000, 10000},
        {"block chunks, failure", "abcdefg", 5000, 20000, 10000},
    };
    for (const auto &c : cases) {
        std::vector<char> area(std::max(c.bufferSize, c.phrase.size()));
        std::copy(c.phrase.begin(), c.phrase.end(), area.begin());
        Sink sink{.room = c.room};
        FILE *f = openSink(sink, true);
        int64_t written =
            writeRepeats(f, area.data(), c.phrase.size(), c.count, area.size(), false);
        bool error = std::ferror(f) != 0;
        std::fclose(f);
        Repeated want = oneWritePerRepeat(c.phrase, c.count, c.room);
        EXPECT_EQ(written, want.written) << c.name;
        EXPECT_EQ(sink.bytes, want.bytes) << c.name;
        EXPECT_EQ(error, want.error) << c.name;
    }
}

// With the room to spare, every chunk but the last is 64 KiB or more in whole
// 4 KiB blocks, whatever the phrase length: a part block would cost the
// stream a copy and a second system call, and small chunks more calls.
TEST(WriteRepeats, ChunksAreLargeWholeBlocks)
{
    const size_t lengths[] = {1, 3, 1000, 4097, 40000, 65535, 65536, 70001};
    for (size_t length : lengths) {
        std::vector<char> area(length + repeatRoom, 'w');
        Sink sink{.logWrites = true};
        FILE *f = openSink(sink, true);
        int64_t count = static_cast<int64_t>(1000000 / length + 3);
        EXPECT_EQ(writeRepeats(f, area.data(), length, count, area.size(), false),
                  count * static_cast<int64_t>(length));
        std::fclose(f);
        ASSERT_GT(sink.writes.size(), 1u) << length;
        for (size_t i = 0; i + 1 < sink.writes.size(); i++) {
            EXPECT_EQ(sink.writes[i] % 4096, 0u) << length << " write " << i;
            EXPECT_GE(sink.writes[i], 65536u) << length << " write " << i;
        }
    }
}

} // namespace
