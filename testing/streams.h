// Streams that fail on cue, for tests and fuzz targets that check what code
// does when reading or writing breaks off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
    std::string bytes = {};
    size_t room = SIZE_MAX;
    bool logWrites = false;          // keep the size of each write asked for
    std::vector<size_t> writes = {}; // in writes (a fuzz target's many writes
                                     // would only slow it down)
};
FILE *openSink(Sink &sink, bool unbuffered);
