// Writing a phrase many times over, in large chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Writes count repeats of the length bytes at phrase to out and returns the
// sum of the byte counts the writes reported. The stream receives the same
// bytes, and the result is the same, as with one fwrite per repeat that stops
// after the first short one: whole repeats are laid out in buffer (size
// bytes) and written together, and a phrase longer than the buffer is written
// from where it is. Nothing is allocated.
int64_t writeRepeats(FILE *out, const char *phrase, size_t length, int64_t count, char *buffer,
                     size_t size);
