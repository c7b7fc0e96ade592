// Plain models that tests and fuzz targets compare the fast code against:
// each does the job the obvious way, a step at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What writing a phrase count times did: bytes reported written, the bytes
// the stream took, and its error indicator.
struct Repeated {
    int64_t written;
    std::string bytes;
    bool error;
};

// One fwrite per repeat to an unbuffered stream that takes room bytes,
// stopping after the first short one.
Repeated oneWritePerRepeat(const std::string &phrase, int64_t count, size_t room);

// The set bits of size bytes, counted a byte at a time.
uint64_t oneBitsByteWise(const unsigned char *data, size_t size);
