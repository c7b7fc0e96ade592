// The bytes floodout writes, made a piece at a time, so that a check can
// make exactly the bytes a write made and a direct write can lay them out
// in its own aligned buffer.
#pragma once

#include "floodout/writeModes.h"

#include <cstddef>
#include <cstdint>

// Where the stream of bytes stands: letters, fresh or seeded pseudorandom
// bytes, or, with a phrase, its repeats.
struct Pattern {
    Filling filling = Filling::letters;
    const char *phrase = nullptr; // repeats of the phrase instead, when not null
    size_t length = 0;            // of the phrase
    size_t phase = 0;             // bytes of the current repeat already made
};

// Fills size bytes at buf with the stream's next bytes. Returns 0, or -1
// when the seeded stream fails.
int fillPattern(Pattern *pattern, char *buf, size_t size);

// Moves the stream to the bytes that stand at offset of the data, as if
// offset bytes had been made: a run that resumes there makes exactly the
// bytes an unbroken one would. Returns 0, or -1 when the seeded stream
// fails.
int patternSeek(Pattern *pattern, int64_t offset);
