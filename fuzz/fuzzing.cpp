// fuzzing.cpp: helpers shared by the fuzz targets.
#include "fuzz/fuzzing.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

void require(bool ok, const char *what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz: our code and the model disagree: %s\n", what);
    std::abort();
}

static ssize_t sourceRead(void *cookie, char *buffer, size_t size)
{
    auto *source = static_cast<Source *>(cookie);
    if (source->at >= source->failAt) {
        errno = EIO;
        return -1;
    }
    size_t n = std::min({size, source->size - source->at, source->failAt - source->at});
    std::memcpy(buffer, source->data + source->at, n);
    source->at += n;
    return static_cast<ssize_t>(n);
}

FILE *openSource(Source &source)
{
    FILE *f = fopencookie(&source, "r", {sourceRead, nullptr, nullptr, nullptr});
    require(f != nullptr, "fopencookie for reading");
    return f;
}

static ssize_t sinkWrite(void *cookie, const char *data, size_t size)
{
    auto *sink = static_cast<Sink *>(cookie);
    size_t n = std::min(size, sink->room - std::min(sink->room, sink->bytes.size()));
    sink->bytes.append(data, n);
    return static_cast<ssize_t>(n);
}

FILE *openSink(Sink &sink, bool unbuffered)
{
    FILE *f = fopencookie(&sink, "w", {nullptr, sinkWrite, nullptr, nullptr});
    require(f != nullptr, "fopencookie for writing");
    if (unbuffered)
        std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

std::vector<std::string> splitAtNul(const unsigned char *data, size_t size)
{
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0)
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[i]);
    }
    return pieces;
}
