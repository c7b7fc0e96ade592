// fold.cpp: space-to-tab conversion, a block at a time.
//
// The bytes are read and written in large blocks rather than one stdio call
// per byte; the output is exactly what the byte-at-a-time rules give. The
// column is kept modulo the spacing, so lines of any length pass.
#include "spacefold/fold.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t blockSize = 128 * 1024;

enum ByteClass : unsigned char { plain, space, newline, tab, quote };

constexpr auto classes = [] {
    struct {
        ByteClass of[256];
    } t{};
    t.of[' '] = space;
    t.of['\n'] = newline;
    t.of['\t'] = tab;
    t.of['\''] = quote;
    t.of['"'] = quote;
    return t;
}();

struct Output {
    FILE *stream;
    char *start;
    char *next;
};

// Block buffers live for the run; the function is not reentrant anyway,
// since it works on caller-owned stdio streams.
char inBlock[blockSize];
char outBlock[2 * blockSize];

bool flush(Output &o)
{
    size_t n = static_cast<size_t>(o.next - o.start);
    o.next = o.start;
    return n == 0 || std::fwrite(o.start, 1, n, o.stream) == n;
}

// Pending spaces come from earlier input, so they may not fit the room that
// the current block's own bytes are sure of; keep blockSize bytes free.
bool putSpaces(Output &o, int count)
{
    size_t n = static_cast<size_t>(count);
    if (static_cast<size_t>(o.next - o.start) + n > blockSize) {
        if (!flush(o))
            return false;
        while (n > blockSize) {
            std::memset(o.next, ' ', blockSize);
            o.next += blockSize;
            if (!flush(o))
                return false;
            n -= blockSize;
        }
    }
    std::memset(o.next, ' ', n);
    o.next += n;
    return true;
}

// Reads the next block. From a terminal it reads one line, so that the
// converted line shows as soon as it is typed.
size_t readBlock(FILE *in, bool byLine)
{
    if (!byLine)
        return std::fread(inBlock, 1, blockSize, in);
    size_t n = 0;
    int c;
    while (n < blockSize && (c = getc(in)) != EOF) {
        inBlock[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    return n;
}

} // namespace

int spacefold(FILE *in, int spacing, FILE *out)
{
    Output o{out, outBlock, outBlock};
    bool byLine = isatty(fileno(in)) == 1;
    int cell = 0;    // (input column - 1) modulo spacing
    int pending = 0; // spaces read and not yet written
    bool quoted = false;

    size_t n;
    while ((n = readBlock(in, byLine)) > 0) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(inBlock);
        const unsigned char *end = p + n;
        while (p < end) {
            if (quoted) {
                // The rest of the line is copied as it is; only its end and a
                // tab matter.
                size_t left = static_cast<size_t>(end - p);
                const void *nl = std::memchr(p, '\n', left);
                size_t run = nl ? static_cast<size_t>(static_cast<const unsigned char *>(nl) - p)
                                : left;
                if (const void *t = std::memchr(p, '\t', run)) {
                    size_t before = static_cast<size_t>(static_cast<const unsigned char *>(t) - p);
                    std::memcpy(o.next, p, before);
                    o.next += before;
                    flush(o);
                    return 1;
                }
                std::memcpy(o.next, p, run);
                o.next += run;
                p += run;
                if (nl) {
                    *o.next++ = '\n';
                    p++;
                    cell = 0;
                    quoted = false;
                }
                continue;
            }
            unsigned char c = *p++;
            switch (classes.of[c]) {
            case plain:
                if (pending != 0) {
                    if (!putSpaces(o, pending))
                        return 2;
                    pending = 0;
                }
                *o.next++ = static_cast<char>(c);
                if (++cell == spacing)
                    cell = 0;
                break;
            case space:
                if (++cell == spacing) {
                    *o.next++ = pending != 0 ? '\t' : ' ';
                    pending = 0;
                    cell = 0;
                } else {
                    pending++;
                }
                break;
            case newline:
                if (pending != 0) {
                    if (!putSpaces(o, pending))
                        return 2;
                    pending = 0;
                }
                *o.next++ = '\n';
                cell = 0;
                break;
            case quote:
                if (pending != 0) {
                    if (!putSpaces(o, pending))
                        return 2;
                    pending = 0;
                }
                *o.next++ = static_cast<char>(c);
                quoted = true;
                break;
            case tab:
                flush(o);
                return 1;
            }
        }
        if (!flush(o) || std::ferror(out))
            return 2;
    }

    // A read error ends the input like its end, but its spaces stay unwritten.
    int savedErrno = errno;
    if (std::ferror(in) || std::ferror(out))
        return 2;
    if (pending != 0)
        putSpaces(o, pending);
    flush(o);
    errno = savedErrno;
    return std::ferror(out) ? 2 : 0;
}
