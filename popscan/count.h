// The counting core: set bits of a stream, read in blocks of countBlockSize bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

constexpr size_t countBlockSize = 32768;

struct BitCount {
    uint64_t oneBits;   // set bits among the bytes read
    uint64_t charCount; // bytes read
    // Stopped early: the bits would leave the signed 64-bit range, in which
    // the caller adds them up.
    bool tooLarge;
};

// Counts the set bits of `words` 64-bit words starting at data, which need
// not be aligned.
using WordCounter = uint64_t (*)(const unsigned char *data, size_t words);

// Reads stream to its end, or to its first read that delivers nothing, and
// counts the set bits of every byte read, with the fastest counter of
// countVariants() that the processor runs. A read error ends the count like
// end of input; the stream's error indicator tells them apart.
BitCount countBits(FILE *stream);

// The same with the given counter.
BitCount countBitsWith(FILE *stream, WordCounter countWords);

struct CountVariant {
    const char *name;
    WordCounter count;
    bool supported; // this processor runs it
};

// Every way of counting compiled in, the portable one first; countBits uses
// the last one the processor runs.
std::span<const CountVariant> countVariants();
