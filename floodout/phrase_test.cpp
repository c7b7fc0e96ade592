// Tests of writing a phrase many times over.
#include "floodout/phrase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/types.h>

namespace
{

// An unbuffered stream that takes up to `room` bytes and then refuses,
// so that a short write can be placed anywhere.
struct Sink {
    // What the stream accepted, in order; its length is also how much of room is used up.
    std::string bytes;
    size_t room;
    int writes = 0;
};

// Called by stdio with the Sink given to openSink as cookie. Accepting fewer than size bytes makes
// the write short: with room 7 and 6 bytes held, a 3-byte write takes 1.
ssize_t sinkWrite(void *cookie, const char *data, size_t size)
{
    auto *sink = static_cast<Sink *>(cookie);
    // The clamp keeps the stored length from passing room, so this unsigned subtraction cannot
    // wrap, and a full sink takes 0.
    size_t n = std::min(size, sink->room - sink->bytes.size());
    sink->bytes.append(data, n);
    sink->writes++;
    return static_cast<ssize_t>(n);
}

FILE *openSink(Sink &sink)
{
    // The cookie is the address of the caller's Sink, which must therefore outlive the stream.
    FILE *f = fopencookie(&sink, "w", {nullptr, sinkWrite, nullptr, nullptr});
    // Without a stdio buffer each fwrite reaches sinkWrite at once, so a refusal shows in the
    // count of that same fwrite.
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

struct Outcome {
    int64_t written;
    std::string bytes;
    bool error;
};

// One fwrite per repeat, stopping after the first short one.
Outcome oneWritePerRepeat(const std::string &phrase, int64_t count, size_t room)
{
    Sink sink{{}, room};
    FILE *f = openSink(sink);
    int64_t written = 0;
    for (int64_t i = 0; i < count; i++) {
        size_t n = std::fwrite(phrase.data(), 1, phrase.size(), f);
        written += static_cast<int64_t>(n);
        if (n < phrase.size())
            break;
    }
    // Read before fclose, after which f may no longer be used.
    bool error = std::ferror(f) != 0;
    std::fclose(f);
    return {written, sink.bytes, error};
}

TEST(WriteRepeats, SameAsOneWritePerRepeat)
{
    char buffer[16];
    struct Case {
        const char *name;
        std::string phrase;
        int64_t count;
        size_t room; // bytes the stream takes before it fails
    };
    // The rooms are chosen against the 16-byte buffer: "abc" packs 5 repeats into a 15-byte chunk,
    // so room 7 stops inside the third repeat and room 15 refuses the second chunk outright. The
    // last row fits exactly, 4 * 2 = 8 bytes.
    const Case cases[] = {
        {"one byte, several chunks", "A", 40, 1000},
        {"fewer repeats than a chunk holds", "ab", 3, 1000},
        {"repeats that do not fill the buffer evenly", "abc", 11, 1000},
        {"phrase exactly the buffer", std::string(16, 'x'), 3, 1000},
        {"phrase longer than the buffer", std::string(17, 'y') + "z", 3, 1000},
        {"failure inside a repeat", "abc", 11, 7},
        {"failure at a repeat boundary", "abc", 11, 15},
        {"failure at a chunk boundary", "abcd", 9, 16},
        {"failure at once", "ab", 5, 0},
        {"failure in a long phrase", std::string(20, 'q'), 4, 50},
        {"failure just after the last byte", "ab", 4, 8},
    };
    for (const auto &c : cases) {
        Sink sink{{}, c.room};
        FILE *f = openSink(sink);
        int64_t written =
            writeRepeats(f, c.phrase.data(), c.phrase.size(), c.count, buffer, sizeof buffer);
        bool error = std::ferror(f) != 0;
        std::fclose(f);
        Outcome want = oneWritePerRepeat(c.phrase, c.count, c.room);
        EXPECT_EQ(written, want.written) << c.name;
        EXPECT_EQ(sink.bytes, want.bytes) << c.name;
        EXPECT_EQ(error, want.error) << c.name;
    }
}

TEST(WriteRepeats, WritesWholeBuffersAtATime)
{
    char buffer[16];
    Sink sink{{}, 1000};
    FILE *f = openSink(sink);
    // 16 / 3 gives 5 repeats per chunk, so 12 repeats go out as 5, 5 and 2.
    EXPECT_EQ(writeRepeats(f, "abc", 3, 12, buffer, sizeof buffer), 36);
    std::fclose(f);
    EXPECT_EQ(sink.writes, 3); // 15 + 15 + 6 bytes
}

} // namespace
