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

// text as a terminal shows it, with every tab replaced by the spaces up to
// the next tab stop (columns 1 + k*spacing); every other byte takes one
// column, and a line feed goes back to column 1. What spacefold writes must
// show as the text it read.
std::string expandTabs(const std::string &text, int spacing);

// Each line of text from its first byte that is neither a space nor a tab
// on, the lines joined with line feeds: what converting only the
// indentation must leave as it is.
std::string pastIndentation(const std::string &text);
