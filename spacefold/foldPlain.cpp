// foldPlain.cpp: the conversion rules read a byte at a time, as plainly as
// they are stated, through getc and putc. spacefold() hands terminal input
// to it, so that each line comes out as soon as it is typed; the unit tests
// and the fuzzers check the block converter against it.
#include "spacefold/fold.h"

#include <cstdint>

int spacefoldPlain(FILE *in, int spacing, FILE *out, FoldOptions options)
{
    // 64-bit columns: a line may be longer than an int counts.
    int64_t inColumn = 1;    // where the next input byte would land, pending spaces included
    int64_t outColumn = 1;   // where the next byte written would land
    bool quoted = false;     // a quote was read on this line
    bool indentation = true; // nothing but spaces (and tabs) read on this line yet

    for (;;) {
        int c = getc(in);
        if (c == '\t' && !options.tabs)
            return 1;
        if (c == ' ' && !quoted && (indentation || !options.leading)) {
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
        if (c != ' ' && c != '\t')
            indentation = false;
        // Any other byte, a space left as it is, a tab kept, or the end of
        // the input (a read error ends it too).
        if (std::ferror(in) || std::ferror(out))
            return 2;
        if (c == '\t') {
            // The tab's cell runs from the last tab stop at or before it (or
            // from column 1) to the next stop, where the tab takes the line.
            // Spaces pending in that cell are dropped; with spacing 1 every
            // column is a cell of its own, so the pending spaces lie in
            // earlier cells and are written.
            const int64_t cellStart = inColumn - (inColumn - 1) % spacing;
            for (; outColumn < cellStart; outColumn++)
                putc(' ', out);
            putc('\t', out);
            inColumn = outColumn = cellStart + spacing;
            continue;
        }
        for (; outColumn < inColumn; outColumn++)
            putc(' ', out);
        if (c == EOF)
            return std::ferror(in) || std::ferror(out) ? 2 : 0;
        putc(c, out);
        outColumn++;
        if (c == '\n') {
            outColumn = 1;
            quoted = false;
            indentation = true;
        }
        inColumn = outColumn;
    }
}
