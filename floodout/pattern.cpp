// pattern.cpp: the next bytes of letters, pseudorandom bytes or a phrase.
#include "floodout/pattern.h"

#include "floodout/fillRandom.h"
#include "floodout/fillSeeded.h"

#include <algorithm>
#include <cstring>

// The phrase from its phase on, repeat after repeat; each copy after the
// first doubles what is laid out, so a short phrase costs few calls.
static void fillPhrase(Pattern *pattern, char *buf, size_t size)
{
    size_t first = std::min(size, pattern->length - pattern->phase);
    std::memcpy(buf, pattern->phrase + pattern->phase, first);
    size_t done = first;
    if (done < size) {
        size_t whole = std::min(size - done, pattern->length);
        std::memcpy(buf + done, pattern->phrase, whole);
        size_t laid = whole; // buf + first holds the phrase from its start, laid bytes long
        done += whole;
        while (done < size) {
            size_t more = std::min(size - done, laid - laid % pattern->length);
            std::memcpy(buf + done, buf + first, more);
            done += more;
            laid += more;
        }
    }
    pattern->phase = (pattern->phase + size) % pattern->length;
}

int fillPattern(Pattern *pattern, char *buf, size_t size)
{
    if (pattern->phrase != nullptr) {
        fillPhrase(pattern, buf, size);
        return 0;
    }
    switch (pattern->filling) {
    case Filling::letters:
        std::memset(buf, 'A', size);
        return 0;
    case Filling::random:
        fillRandom(buf, size);
        return 0;
    case Filling::seeded:
        return fillSeeded(buf, size);
    }
    return -1;
}

int patternSeek(Pattern *pattern, int64_t offset)
{
    if (pattern->phrase != nullptr) {
        pattern->phase = static_cast<size_t>(offset % static_cast<int64_t>(pattern->length));
        return 0;
    }
    if (pattern->filling == Filling::seeded)
        return seekSeeded(static_cast<uint64_t>(offset));
    return 0; // letters are the same everywhere; fresh bytes name no place
}
