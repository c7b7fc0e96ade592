// Tests of the close-and-check of output streams.
#include "common/closeStream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>

namespace
{

// A stream whose close fails with EBADF after taking its bytes.
FILE *failingClose()
{
    // The write callback claims every byte, so the flush succeeds and only the close can report an
    // error.
    cookie_io_functions_t io{};
    io.write = [](void *, const char *, size_t n) { return static_cast<ssize_t>(n); };
    io.close = [](void *) {
        errno = EBADF;
        return -1;
    };
    return fopencookie(nullptr, "w", io);
}

TEST(CloseStream, TellsWhetherTheOutputArrived)
{
    struct Case {
        const char *name;
        // A function rather than a stream, so that each stream is opened only when its row runs.
        std::function<FILE *()> open;
        int wantErrno; // 0: success
    };
    const Case cases[] = {
        {"all written", [] { return std::tmpfile(); }, 0},
        {"buffered bytes that cannot be flushed", [] { return std::fopen("/dev/full", "w"); },
         ENOSPC},
        {"an earlier failed write, its error number gone",
         [] {
             FILE *f = std::fopen("/dev/full", "w");
             // Without a buffer the fputc reaches the full device at once and fails, which sets
             // the stream's error indicator; closeStream then finds nothing left to flush.
             std::setvbuf(f, nullptr, _IONBF, 0);
             std::fputc('y', f);
             errno = 0;
             return f;
         },
         EIO},
        {"a failed close", failingClose, EBADF},
    };
    for (const auto &c : cases) {
        FILE *stream = c.open();
        ASSERT_NE(stream, nullptr) << c.name;
        std::fputs("x", stream);
        // Cleared after the write, so the errno checked below must come from closeStream itself.
        errno = 0;
        int result = closeStream(stream);
        EXPECT_EQ(result, c.wantErrno == 0 ? 0 : -1) << c.name;
        if (c.wantErrno != 0) {
            EXPECT_EQ(errno, c.wantErrno) << c.name;
        }
    }
}

} // namespace
