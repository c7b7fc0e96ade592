// floodout's ways of writing COUNT bytes: letters or pseudorandom bytes
// from one 64 KiB buffer, a phrase many times over in large chunks, and any
// of them past the page cache. With progress set, each calls progressUpdate
// after every chunk; each stops after the chunk in which a stop signal came
// and reports the count so far when SIGUSR1 asks (signals.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The size of floodout's chunks: the output stream's buffer, the buffer of
// letters and pseudorandom bytes, and the least a phrase's chunk holds.
constexpr size_t chunkSize = 65536;

// Room a phrase copy needs beyond the phrase so that writeRepeats can
// always write a whole chunk at once.
constexpr size_t repeatRoom = chunkSize;

// Writes count repeats of the phrase in the first length bytes of area to
// out and returns the sum of the byte counts the writes reported. The stream
// receives the same bytes, and the result is the same, as with one fwrite per
// repeat that stops after the first short one. The phrase is laid out over
// and over in area (size bytes, at least length) and written in chunks that
// cross repeat boundaries freely; with repeatRoom bytes to spare every chunk
// but the last is 64 KiB or more in whole 4 KiB blocks, which the stream
// passes on without copying. Nothing is allocated.
int64_t writeRepeats(FILE *out, char *area, size_t length, int64_t count, size_t size,
                     bool progress);

// What writeFilled writes: letters A, pseudorandom bytes from fillRandom, or
// the stream of fillSeeded, which must have been started with seedRandom.
enum class Filling { letters, random, seeded };

// Writes count bytes of the filling to out in chunks of at most 64 KiB,
// stopping after the first short write. Returns the sum of the byte counts
// the writes reported, or -1 when the seeded stream fails, which stops the
// writing at once.
int64_t writeFilled(FILE *out, int64_t count, Filling filling, bool progress);

struct Pattern;

// Writes count bytes of the pattern to fd with write(2), in chunks of up to
// 64 KiB from an aligned buffer, past the stream's buffer, so that the
// result is exactly the bytes the output took. With O_DIRECT on (direct),
// chunks of up to 1 MiB, every one but the last a whole number of 4 KiB
// blocks; a last part block is written after O_DIRECT is turned off, as it
// must be. Returns the bytes the output took. *failure is set to the error number
// of a failed write, to -1 when the seeded stream fails, else to 0.
int64_t writeDirect(int fd, int64_t count, Pattern *pattern, bool direct, bool progress,
                    int *failure);
