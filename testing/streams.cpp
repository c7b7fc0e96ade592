// streams.cpp: stdio streams over memory whose reads or writes fail on cue.
#include "testing/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

namespace
{

// A stream that cannot be opened leaves nothing to test: the run ends.
FILE *opened(FILE *f)
{
    if (f == nullptr) {
        std::perror("fopencookie");
        std::abort();
    }
    return f;
}

ssize_t sourceRead(void *cookie, char *buffer, size_t size)
{
    auto *source = static_cast<Source *>(cookie);
    // Tested before the end of the data: with failAt equal to size the reader gets EIO, not end of
    // file.
    if (source->at >= source->failAt) {
        errno = EIO;
        return -1;
    }
    // With size 10, failAt 6 and reads of 4, this delivers 4 bytes, then 2, and the next call
    // fails. Once the data is used up, n is 0, which means end of file.
    size_t n = std::min({size, source->size - source->at, source->failAt - source->at});
    std::memcpy(buffer, source->data + source->at, n);
    source->at += n;
    return static_cast<ssize_t>(n);
}

ssize_t sinkWrite(void *cookie, const char *data, size_t size)
{
    auto *sink = static_cast<Sink *>(cookie);
    // The inner min keeps the subtraction from wrapping when bytes already holds more than room.
    // With room 5 and 3 bytes held, a write of 4 takes 2.
    size_t n = std::min(size, sink->room - std::min(sink->room, sink->bytes.size()));
    sink->bytes.append(data, n);
    // Logs the size asked for, not the part taken.
    if (sink->logWrites)
        sink->writes.push_back(size);
    return static_cast<ssize_t>(n);
}

} // namespace

FILE *openSource(Source &source)
{
    // The stream works on the caller's object itself, which must outlive it.
    return opened(fopencookie(&source, "r", {sourceRead, nullptr, nullptr, nullptr}));
}

FILE *openSink(Sink &sink, bool unbuffered)
{
    FILE *f = opened(fopencookie(&sink, "w", {nullptr, sinkWrite, nullptr, nullptr}));
    // setvbuf has to come before the first write.
    if (unbuffered)
        std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}
