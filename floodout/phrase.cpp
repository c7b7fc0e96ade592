// phrase.cpp: a phrase written COUNT times, a buffer's worth at a time.
#include "floodout/phrase.h"

#include <algorithm>
#include <cstring>

int64_t writeRepeats(FILE *out, const char *phrase, size_t length, int64_t count, char *buffer,
                     size_t size)
{
    int64_t written = 0;
    if (length == 0 || count <= 0)
        return 0;
    if (length > size) {
        for (int64_t i = 0; i < count; i++) {
            size_t n = std::fwrite(phrase, 1, length, out);
            written += static_cast<int64_t>(n);
            if (n < length)
                break;
        }
        return written;
    }

    // As many whole repeats as the buffer holds, or as are wanted.
    size_t perChunk = size / length;
    if (static_cast<uint64_t>(count) < perChunk)
        perChunk = static_cast<size_t>(count);
    for (size_t i = 0; i < perChunk; i++)
        std::memcpy(buffer + i * length, phrase, length);

    int64_t left = count;
    while (left > 0) {
        size_t repeats = std::min<uint64_t>(static_cast<uint64_t>(left), perChunk);
        size_t bytes = repeats * length;
        size_t n = std::fwrite(buffer, 1, bytes, out);
        written += static_cast<int64_t>(n);
        if (n < bytes)
            break;
        left -= static_cast<int64_t>(repeats);
    }
    return written;
}
