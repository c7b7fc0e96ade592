// foldRuns.cpp: the run converter: space-to-tab conversion a run at a time.
//
// Each run of ordinary bytes or of spaces is handled whole: ordinary runs
// are copied, space runs are turned into their tabs and spaces by
// arithmetic. The runs are found with bit scans over masks that classify a
// 64-byte window at a time, a byte at a time on any processor or with
// SSE2 or AVX2 compares. The output is exactly what the byte-at-a-time
// rules give. The column is kept as a 64-bit count, so lines of any length
// pass.
#include "spacefold/foldConverters.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{

constexpr auto specialBytes = [] {
    struct {
        bool of[256];
    } t{};
    for (unsigned char c : {' ', '\n', '\t', '\'', '"'})
        t.of[c] = true;
    return t;
}();

bool isSpecial(unsigned char c)
{
    return specialBytes.of[c];
}

// Bit i of spaces tells whether byte i of a 64-byte window is a space; bit
// i of stops, whether it is a space, line feed, tab or quote. Runs are then
// found with bit scans instead of byte by byte.
struct Window {
    uint64_t spaces;
    uint64_t stops;
    uint64_t blanks; // spaces and tabs
};

// The plain way, for any processor.
Window classifyPortable(const unsigned char *w)
{
    Window m{0, 0, 0};
    for (int i = 0; i < 64; i++) {
        m.spaces |= static_cast<uint64_t>(w[i] == ' ') << i;
        m.blanks |= static_cast<uint64_t>(w[i] == ' ' || w[i] == '\t') << i;
        m.stops |= static_cast<uint64_t>(isSpecial(w[i])) << i;
    }
    return m;
}

#if defined(__x86_64__)
// Every x86-64 processor has SSE2: 16 bytes a compare.
Window classifySse2(const unsigned char *w)
{
    Window m{0, 0, 0};
    const __m128i space = _mm_set1_epi8(' '), newline = _mm_set1_epi8('\n'),
                  tab = _mm_set1_epi8('\t'), apostrophe = _mm_set1_epi8('\''),
                  quote = _mm_set1_epi8('"');
    for (int i = 0; i < 4; i++) {
        __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(w + 16 * i));
        __m128i sp = _mm_cmpeq_epi8(v, space);
        __m128i blank = _mm_or_si128(sp, _mm_cmpeq_epi8(v, tab));
        __m128i other =
            _mm_or_si128(_mm_cmpeq_epi8(v, newline),
                         _mm_or_si128(_mm_cmpeq_epi8(v, apostrophe), _mm_cmpeq_epi8(v, quote)));
        m.spaces |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(sp))) << (16 * i);
        m.blanks |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(blank)))
                    << (16 * i);
        m.stops |= static_cast<uint64_t>(
                       static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(blank, other))))
                   << (16 * i);
    }
    return m;
}
#endif

#if defined(__x86_64__)
// 32 bytes a compare, for processors that have AVX2; chosen at run time so
// that one binary runs anywhere.
__attribute__((target("avx2"))) Window classifyAvx2(const unsigned char *w)
{
    Window m{0, 0, 0};
    for (int i = 0; i < 2; i++) {
        __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i *>(w + 32 * i));
        __m256i sp = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(' '));
        __m256i blank = _mm256_or_si256(sp, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')));
        __m256i other =
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')),
                            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\'')),
                                            _mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'))));
        m.spaces |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(sp)))
                    << (32 * i);
        m.blanks |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(blank)))
                    << (32 * i);
        m.stops |= static_cast<uint64_t>(
                       static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(blank, other))))
                   << (32 * i);
    }
    return m;
}

#endif

using Classifier = Window (*)(const unsigned char *);

// The length of the run of set bits (ones true) or clear bits from bit b on,
// up to the window's end.
template <bool ones>
uint64_t runLength(uint64_t mask, unsigned b)
{
    uint64_t rest = (ones ? ~mask : mask) >> b;
    return rest == 0 ? 64 - b : static_cast<uint64_t>(__builtin_ctzll(rest));
}

// Copies n bytes (at most 64) in 32-byte pieces; may store up to 31 bytes
// past them, into the output's slack.
void copyShort(char *q, const unsigned char *p, uint64_t n)
{
    std::memcpy(q, p, 32);
    if (n > 32)
        std::memcpy(q + 32, p + 32, 32);
}

// Copies the rest of a quoted line, where only its end and a tab matter,
// as far as the block holds it. Returns 1 at a tab (q then ends before it),
// else 0; clears quoted and column at the line's end.
int copyQuoted(const unsigned char *&p, const unsigned char *end, char *&q, bool &quoted,
               uint64_t &column)
{
    size_t left = static_cast<size_t>(end - p);
    const void *nl = std::memchr(p, '\n', left);
    size_t run = nl ? static_cast<size_t>(static_cast<const unsigned char *>(nl) - p) + 1 : left;
    if (const void *t = std::memchr(p, '\t', run)) {
        size_t before = static_cast<size_t>(static_cast<const unsigned char *>(t) - p);
        std::memcpy(q, p, before);
        q += before;
        return 1;
    }
    std::memcpy(q, p, run);
    q += run;
    p += run;
    if (nl) {
        quoted = false;
        column = 0;
    }
    return 0;
}

// Converts one block, its windows classified by classifyWindow. Divisions
// by the spacing become shifts and masks when it is a power of two (2 or
// more). Spacing 1, which has no tab stops, has a version of its own, so
// that the others pay nothing for it.
template <Classifier classifyWindow, bool powerOfTwo, bool spacingOne = false>
Outcome convertBlock(State &state, const Block &block, char **qEnd)
{
    const unsigned char *const inBlock = block.in;
    const unsigned char *p = inBlock, *const end = inBlock + block.size;
    char *const outBlock = block.out;
    FILE *const out = block.stream;
    const uint64_t n = block.spacing;
    const int shift = __builtin_ctzll(n);
    const char fill = n >= 2 ? '\t' : ' '; // what a whole cell of spaces becomes
    char fills[16], spaces[16];
    std::memset(fills, fill, sizeof fills);
    std::memset(spaces, ' ', sizeof spaces);
    uint64_t column = state.column, pending = state.pending;
    char *q = outBlock;
    Outcome outcome = blockDone;

    if (state.quoted && copyQuoted(p, end, q, state.quoted, column) == 1) {
        outcome = tabFound;
        p = end;
    }
    // Pending spaces are written when a byte other than a space or a tab
    // follows them.
    auto putPending = [&] {
        if (pending <= 16) {
            std::memcpy(q, spaces, 16);
            q += pending;
        } else if ((q = putRepeated(out, outBlock, q, ' ', pending)) == nullptr) {
            return false;
        }
        pending = 0;
        return true;
    };
    // The byte after the block is a line feed (see Block), so no run
    // goes past the end; the end shows up as a special byte.
    while (p < end) {
        const unsigned char *windowStart = inBlock + ((p - inBlock) & ~std::ptrdiff_t{63});
        const Window m = classifyWindow(windowStart);
        // A lone space between two bytes that are neither spaces nor tabs
        // always comes out as one space, as if it were an ordinary byte; so
        // it is copied with the ordinary bytes around it. The neighbours
        // outside the window are read from memory; the last byte of the
        // block never counts as lone, since the next block may go on with
        // spaces.
        uint64_t lone = m.spaces & ~(m.spaces << 1) & ~(m.blanks >> 1);
        lone &= ~static_cast<uint64_t>(windowStart[-1] == ' ');
        lone &= ~(static_cast<uint64_t>(windowStart[64] == ' ' || windowStart[64] == '\t') << 63);
        if (end - windowStart <= 64)
            lone &= ~(uint64_t{1} << (end - 1 - windowStart));
        const uint64_t spaceBits = m.spaces & ~lone, stopBits = m.stops & ~lone;
        unsigned b = static_cast<unsigned>(p - windowStart);
        while (b < 64) {
            if (spaceBits >> b & 1) {
                // Without branches on the run's length, which follows no
                // pattern: the stop's byte and up to 16 whole cells are stored
                // at once, and q moves by what the run really gives. A run
                // that goes on past the window is taken in pieces; the column
                // and the pending count carry the difference.
                uint64_t k = runLength<true>(spaceBits, b);
                b += static_cast<unsigned>(k);
                uint64_t cell = powerOfTwo ? column & (n - 1) : column % n;
                // Spaces that reach the next tab stop. With spacing 1 no
                // column is one (1 + k*1 never equals the column after a
                // space as the rules count it): every space stays pending
                // until the next byte, so a tab drops them all.
                uint64_t toStop = spacingOne ? UINT64_MAX / 2 : n - cell;
                column += k;
                bool reached = k >= toStop;
                uint64_t rest = reached ? k - toStop : 0;
                uint64_t cells = powerOfTwo ? rest >> shift : rest / n;
                *q = pending + toStop >= 2 ? '\t' : ' ';
                q += reached;
                pending = reached ? rest - cells * n : pending + k;
                if (cells <= 16) {
                    std::memcpy(q, fills, 16);
                    q += cells;
                } else if ((q = putRepeated(out, outBlock, q, fill, cells)) == nullptr) {
                    return writeFailed;
                }
                continue;
            }
            if (!(stopBits >> b & 1)) {
                if (!putPending())
                    return writeFailed;
                uint64_t run = runLength<false>(stopBits, b);
                copyShort(q, windowStart + b, run);
                q += run;
                b += static_cast<unsigned>(run);
                column += run;
                continue;
            }
            // A special byte other than a space: p moves here, and the
            // window is left unless the byte is a line feed.
            p = windowStart + b;
            unsigned char c = *p;
            if (p == end)
                break;
            if (c == '\t') {
                outcome = tabFound;
                break;
            }
            if (!putPending())
                return writeFailed;
            *q++ = static_cast<char>(c);
            p++;
            if (c == '\n') {
                b++;
                column = 0;
                continue;
            }
            // A quote: spaces stay as they are to the end of the line.
            state.quoted = true;
            if (copyQuoted(p, end, q, state.quoted, column) == 1)
                outcome = tabFound;
            break;
        }
        if (outcome == tabFound)
            break;
        if (b >= 64)
            p = windowStart + b;
    }
    state.column = column;
    state.pending = pending;
    *qEnd = q;
    return outcome;
}

// The block converter for the spacing, with one way of classifying windows.
template <Classifier classify>
Outcome convertRuns(State &state, const Block &block, char **end)
{
    const uint64_t n = block.spacing;
    if (n == 1)
        return convertBlock<classify, false, true>(state, block, end);
    if ((n & (n - 1)) == 0)
        return convertBlock<classify, true>(state, block, end);
    return convertBlock<classify, false>(state, block, end);
}

} // namespace

Outcome convertRunsPortable(State &state, const Block &block, char **end)
{
    return convertRuns<classifyPortable>(state, block, end);
}

#if defined(__x86_64__)
Outcome convertRunsSse2(State &state, const Block &block, char **end)
{
    return convertRuns<classifySse2>(state, block, end);
}

Outcome convertRunsAvx2(State &state, const Block &block, char **end)
{
    return convertRuns<classifyAvx2>(state, block, end);
}
#endif
