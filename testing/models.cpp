// models.cpp: the plain models of the phrase writer and the bit counters,
// and what a terminal shows of spacefold's text.
#include "testing/models.h"

#include "testing/streams.h"

#include <bit>

// Computes expected results one small step at a time, with no state shared between the functions.
// oneWritePerRepeat drives a Sink and returns what it took, the bit counter sums byte by byte, and
// the two text functions carry only a column or a flag from one byte to the next.
Repeated oneWritePerRepeat(const std::string &phrase, int64_t count, size_t room)
{
    Sink sink;
    sink.room = room;
    FILE *f = openSink(sink, true);
    int64_t written = 0;
    for (int64_t i = 0; i < count; i++) {
        size_t n = std::fwrite(phrase.data(), 1, phrase.size(), f);
        written += static_cast<int64_t>(n);
        if (n < phrase.size())
            break;
    }
    // Read before fclose, after which the stream may no longer be used.
    bool error = std::ferror(f) != 0;
    std::fclose(f);
    return {written, sink.bytes, error};
}

uint64_t oneBitsByteWise(const unsigned char *data, size_t size)
{
    uint64_t total = 0;
    for (size_t i = 0; i < size; i++)
        total += static_cast<uint64_t>(std::popcount(data[i]));
    return total;
}

std::string expandTabs(const std::string &text, int spacing)
{
    std::string shown;
    int64_t column = 1;
    for (char c : text) {
        if (c == '\t') {
            // A tab gives at least one space, even at a tab stop: with spacing 4, a tab in column
            // 4 gives one space and a tab in column 5 gives four.
            do {
                shown += ' ';
                column++;
            } while ((column - 1) % spacing != 0);
            continue;
        }
        shown += c;
        column = c == '\n' ? 1 : column + 1;
    }
    return shown;
}

std::string pastIndentation(const std::string &text)
{
    std::string rest;
    bool indentation = true;
    for (char c : text) {
        if (indentation && (c == ' ' || c == '\t'))
            continue;
        // Only a line feed starts indentation again, and it is kept itself: "  a\n\t b" becomes
        // "a\nb".
        indentation = c == '\n';
        rest += c;
    }
    return rest;
}
