// Helpers shared by the fuzz targets: streams that fail on cue, and the
// check that ends a run when our code and its model disagree.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Ends the run with a message and abort(), which libFuzzer reports as a
// crash and saves the input for.
void require(bool ok, const char *what);

// A read stream over size bytes of data whose reads fail (-1, EIO) once
// failAt bytes have been delivered; SIZE_MAX never fails.
struct Source {
    const unsigned char *data;
    size_t size;
    size_t failAt = SIZE_MAX;
    size_t at = 0;
};
FILE *openSource(Source &source);

// A write stream that keeps what it is given, up to room bytes; a write
// beyond them is cut short, which sets the stream's error indicator.
// Unbuffered, every write reaches the sink at once, so the failure falls
// exactly after room bytes.
struct Sink {
    std::string bytes;
    size_t room = SIZE_MAX;
};
FILE *openSink(Sink &sink, bool unbuffered);

// The pieces of size bytes of data between NUL bytes (a final piece too,
// even when empty).
std::vector<std::string> splitAtNul(const unsigned char *data, size_t size);
