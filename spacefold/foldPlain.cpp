// foldPlain.cpp: the conversion rules read a byte at a time, as plainly as
// they are stated, through getc and putc. spacefold() hands terminal input
// to it, so that each line comes out as soon as it is typed; the unit tests
// and the fuzzers check the block converter against it.
#include "spacefold/fold.h"

#include <cstdint>

int spacefoldPlain(FILE *in, int spacing, FILE *out)
{
    // 64-bit columns: a line may be longer than an int counts.
    int64_t inColumn = 1;  // where the next input byte would land, pending spaces included
    int64_t outColumn = 1; // where the next byte written would land
    bool quoted = false;   // a quote was read on this line

    for (;;) {
        int c = getc(in);
        if (c == '\t')
            return 1;
        if (c == ' ' && !quoted) {
            inColumn++;
            // For spacing 1 no column is a tab stop: x % 1 is never 1.
            if (inColumn % spacing == 1) {
                // A failed write leaves the error indicator set: result 2.
                if (putc(inColumn - outColumn >= 2 ? '\t' : ' ', out) == EOF)
                    return 2;
                outColumn = inColumn;
            }
            continue;
        }
        if (c == '\'' || c == '"')
            quoted = true;
        // Any other byte, a quoted space, or the end of the input (a read
        // error ends it too).
        if (std::ferror(in) || std::ferror(out))
            return 2;
        for (; outColumn < inColumn; outColumn++)
            putc(' ', out);
        if (c == EOF)
            return std::ferror(in) || std::ferror(out) ? 2 : 0;
        putc(c, out);
        outColumn++;
        if (c == '\n') {
            outColumn = 1;
            quoted = false;
        }
        inColumn = outColumn;
    }
}
