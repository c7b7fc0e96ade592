// foldRuns.cpp: the run converter: space-to-tab conversion a run at a time.
//
// Each run of ordinary bytes or of spaces is handled whole: ordinary runs
// are copied, space runs are turned into their tabs and spaces by
// arithmetic. The runs are found with bit scans over masks that classify a
// 64-byte window at a time, a byte at a time on any processor or with
// SSE2 compares. The output is exactly what the byte-at-a-time
// rules give. The column is kept as a 64-bit count, so lines of any length
// pass.
//
// The options change little here. A line that is copied as it is (after a
// quote, or after its indentation when only that is converted) is copied
// to its end at once. A tab kept in the text is a special byte like a line
// feed: it drops the pending spaces of its cell and starts the column
// again.
#include "spacefold/foldConverters.h"

#include <array>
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

// What copyAsIs() did: where the input and the output stand after it,
// whether it stopped at a tab (the output then ends before it), and whether
// it reached the line's end.
struct AsIs {
    const unsigned char *p;
    char *q;
    bool tab;
    bool lineEnded;
};

// Copies the rest of a line that stays as it is, where only its end and
// (unless tabs are kept) a tab matter, as far as the block holds it.
// blockTab is the block's first tab (end when it has none) where the caller
// looked for it once, else null: then the line is searched for one. Takes
// and gives its positions by value, so that the block loop keeps its own in
// registers.
template <bool tabs>
AsIs copyAsIs(const unsigned char *p, const unsigned char *end, char *q,
              const unsigned char *blockTab)
{
    size_t left = static_cast<size_t>(end - p);
    const void *nl = std::memchr(p, '\n', left);
    size_t run = nl ? static_cast<size_t>(static_cast<const unsigned char *>(nl) - p) + 1 : left;
    const void *t = nullptr;
    if (!tabs && blockTab == nullptr)
        t = std::memchr(p, '\t', run);
    else if (!tabs && blockTab < p + run)
        t = blockTab;
    if (t != nullptr) {
        size_t before = static_cast<size_t>(static_cast<const unsigned char *>(t) - p);
        std::memcpy(q, p, before);
        return {p, q + before, true, false};
    }
    // Most lines are short: no call for them.
    if (run <= 64)
        copyShort(q, p, run);
    else
        std::memcpy(q, p, run);
    return {p + run, q + run, false, nl != nullptr};
}

// Where one block's conversion stands: the output's end, and the line's
// column and pending spaces (State's, kept in registers while the block is
// converted); and what a long run needs to write the output out.
struct Progress {
    char *q;
    uint64_t column;
    uint64_t pending;
    char *const outBlock;
    FILE *const out;
};

// The helpers of the block loop, inlined into it so that Progress stays in
// registers.
#define INLINE __attribute__((always_inline)) inline

constexpr auto sixteen = [](char c) {
    std::array<char, 16> bytes{};
    bytes.fill(c);
    return bytes;
};
constexpr auto sixteenSpaces = sixteen(' '), sixteenTabs = sixteen('\t');

// Writes the pending spaces, when a byte other than a space or a tab
// follows them. False when a write fell short.
INLINE bool putPending(Progress &r)
{
    if (r.pending <= 16) {
        std::memcpy(r.q, sixteenSpaces.data(), 16);
        r.q += r.pending;
    } else if ((r.q = putRepeated(r.out, r.outBlock, r.q, ' ', r.pending)) == nullptr) {
        return false;
    }
    r.pending = 0;
    return true;
}

// Takes k spaces of a run: all of it, or the part in this window (the column
// and the pending count carry the rest of a run on to the next window).
// When the pending spaces and these reach the next tab stop, the ones up to
// it become one tab (one space, when it is a single space), each whole cell
// after it a tab, and what is left stays pending; otherwise they all stay
// pending. With spacing 1 no space reaches a tab stop (see
// foldConverters.h): every space stays pending until the next byte, so a
// tab drops them all. Without branches on the run's length, which follows
// no pattern: the stop's byte and up to 16 tabs are stored at once, and q
// moves by what the run really gives. False when a write fell short.
template <bool powerOfTwo, bool spacingOne>
INLINE bool takeSpaces(Progress &r, uint64_t k, uint64_t n, unsigned shift)
{
    const uint64_t cell =
        powerOfTwo ? r.column & (n - 1) : r.column % n; // columns of the cell used
    const uint64_t toStop = spacingOne ? UINT64_MAX / 2 : n - cell;
    r.column += k;
    const bool reached = k >= toStop;
    const uint64_t rest = reached ? k - toStop : 0; // the spaces after the stop
    const uint64_t cells = powerOfTwo ? rest >> shift : rest / n;
    *r.q = r.pending + toStop >= 2 ? '\t' : ' ';
    r.q += reached;
    r.pending = reached ? rest - cells * n : r.pending + k;
    if (cells <= 16) {
        std::memcpy(r.q, sixteenTabs.data(), 16);
        r.q += cells;
        return true;
    }
    return (r.q = putRepeated(r.out, r.outBlock, r.q, '\t', cells)) != nullptr;
}

// Copies the rest of the line as it is (copyAsIs), moving p and the output
// on; clears asIs and the column at the line's end. False at a tab.
template <bool tabs>
INLINE bool takeAsIs(Progress &r, bool &asIs, const unsigned char *&p, const unsigned char *end,
                     const unsigned char *blockTab)
{
    const AsIs copied = copyAsIs<tabs>(p, end, r.q, blockTab);
    r.q = copied.q;
    p = copied.p;
    if (copied.lineEnded) {
        asIs = false;
        r.column = 0;
    }
    return !copied.tab;
}

enum class Special { taken, restCopied, tab, writeFailed };

// Takes the byte at p, a line feed, a quote or a tab. Without tabs kept, a
// tab ends the block, its pending spaces dropped. A kept tab drops the
// pending spaces of its cell (with spacing 1 they are in earlier cells and
// written), is written, and starts the column again (see foldConverters.h).
// The other two write the pending spaces and themselves: a line feed starts
// the next line; after a quote, the rest of the line is copied as it is,
// as far as the block holds it, and p moves past it (blockTab as for
// copyAsIs()).
template <bool spacingOne, bool tabs>
INLINE Special takeSpecial(Progress &r, bool &asIs, const unsigned char *&p,
                           const unsigned char *end, const unsigned char *blockTab)
{
    const unsigned char c = *p;
    if (c == '\t') {
        if (!tabs)
            return Special::tab;
        if (!spacingOne)
            r.pending = 0;
        else if (!putPending(r))
            return Special::writeFailed;
        *r.q++ = '\t';
        p++;
        r.column = 0;
        return Special::taken;
    }
    if (!putPending(r))
        return Special::writeFailed;
    *r.q++ = static_cast<char>(c);
    p++;
    if (c == '\n') {
        r.column = 0;
        return Special::taken;
    }
    // A quote: spaces stay as they are to the end of the line.
    asIs = true;
    return takeAsIs<tabs>(r, asIs, p, end, blockTab) ? Special::restCopied : Special::tab;
}

// The runs of a window: its spaces, and the bytes that end a run of
// ordinary bytes (spaces, line feeds, tabs, quotes).
struct RunMasks {
    uint64_t spaces;
    uint64_t stops;
};

template <Classifier classifyWindow>
INLINE RunMasks runMasks(const unsigned char *windowStart, const unsigned char *end)
{
    const Window m = classifyWindow(windowStart);
    // A lone space between two bytes that are neither spaces nor tabs
    // always comes out as one space, as if it were an ordinary byte; so it
    // is copied with the ordinary bytes around it. The neighbours outside
    // the window are read from memory; the last byte of the block never
    // counts as lone, since the next block may go on with spaces.
    uint64_t lone = m.spaces & ~(m.spaces << 1) & ~(m.blanks >> 1);
    lone &= ~static_cast<uint64_t>(windowStart[-1] == ' ');
    lone &= ~(static_cast<uint64_t>(windowStart[64] == ' ' || windowStart[64] == '\t') << 63);
    if (end - windowStart <= 64)
        lone &= ~(uint64_t{1} << (end - 1 - windowStart));
    return {m.spaces & ~lone, m.stops & ~lone};
}

// Converts one block, its windows classified by classifyWindow. Divisions
// by the spacing become shifts and masks when it is a power of two (2 or
// more). Spacing 1, which has no tab stops, has a version of its own, so
// that the others pay nothing for it; so has each combination of the
// options (leading, tabs).
template <Classifier classifyWindow, bool powerOfTwo, bool spacingOne, bool leading, bool tabs>
Outcome convertBlock(State &state, const Block &block, char **qEnd)
{
    const unsigned char *const inBlock = block.in;
    const unsigned char *p = inBlock, *const end = inBlock + block.size;
    const uint64_t n = block.spacing;
    const unsigned shift = static_cast<unsigned>(__builtin_ctzll(n));
    Progress r{block.out, state.column, state.pending, block.out, block.stream};
    Outcome outcome = blockDone;

    // With leading, most of a line is copied as it is, and a tab anywhere
    // stops the conversion: the block is searched for one once, not each
    // line again.
    const unsigned char *blockTab = nullptr;
    if (leading && !tabs) {
        const void *t = std::memchr(p, '\t', block.size);
        blockTab = t != nullptr ? static_cast<const unsigned char *>(t) : end;
    }
    if (state.asIs && !takeAsIs<tabs>(r, state.asIs, p, end, blockTab)) {
        outcome = tabFound;
        p = end;
    }
    // The byte after the block is a line feed (see Block), so no run goes
    // past the end; the end shows up as a special byte.
    RunMasks cached{};
    const unsigned char *cachedWindow = nullptr;
    while (p < end) {
        const unsigned char *windowStart = inBlock + ((p - inBlock) & ~std::ptrdiff_t{63});
        RunMasks masks;
        if (leading) {
            // p comes back after each line copied as it is, often in the
            // window last classified: its masks still hold.
            if (windowStart != cachedWindow) {
                cachedWindow = windowStart;
                cached = runMasks<classifyWindow>(windowStart, end);
            }
            masks = cached;
        } else {
            masks = runMasks<classifyWindow>(windowStart, end);
        }
        const uint64_t spaceBits = masks.spaces, stopBits = masks.stops;
        unsigned b = static_cast<unsigned>(p - windowStart);
        while (b < 64) {
            if (spaceBits >> b & 1) {
                const uint64_t k = runLength<true>(spaceBits, b);
                b += static_cast<unsigned>(k);
                if (!takeSpaces<powerOfTwo, spacingOne>(r, k, n, shift))
                    return writeFailed;
                continue;
            }
            if (!(stopBits >> b & 1)) {
                // Ordinary bytes, lone spaces among them: copied as they are.
                if (!putPending(r))
                    return writeFailed;
                if (leading) {
                    // They end the line's indentation: the rest of the line
                    // is copied as it is, as after a quote.
                    p = windowStart + b;
                    state.asIs = true;
                    if (!takeAsIs<tabs>(r, state.asIs, p, end, blockTab))
                        outcome = tabFound;
                    break;
                }
                const uint64_t run = runLength<false>(stopBits, b);
                copyShort(r.q, windowStart + b, run);
                r.q += run;
                b += static_cast<unsigned>(run);
                r.column += run;
                continue;
            }
            p = windowStart + b;
            if (p == end)
                break;
            const Special special = takeSpecial<spacingOne, tabs>(r, state.asIs, p, end, blockTab);
            if (special == Special::taken) {
                b++;
                continue;
            }
            if (special == Special::writeFailed)
                return writeFailed;
            if (special == Special::tab)
                outcome = tabFound;
            break; // after a line copied as it is, on from p in the window that holds it
        }
        if (outcome == tabFound)
            break;
        if (b >= 64)
            p = windowStart + b;
    }
    state.column = r.column;
    state.pending = r.pending;
    *qEnd = r.q;
    return outcome;
}

// The block converter for the spacing, with one way of classifying windows
// and one combination of the options.
template <Classifier classify, bool leading, bool tabs>
Outcome convertRuns(State &state, const Block &block, char **end)
{
    const uint64_t n = block.spacing;
    if (n == 1)
        return convertBlock<classify, false, true, leading, tabs>(state, block, end);
    if ((n & (n - 1)) == 0)
        return convertBlock<classify, true, false, leading, tabs>(state, block, end);
    return convertBlock<classify, false, false, leading, tabs>(state, block, end);
}

template <Classifier classify>
BlockConverter convertRunsFor(FoldOptions options)
{
    if (options.leading)
        return options.tabs ? convertRuns<classify, true, true>
                            : convertRuns<classify, true, false>;
    return options.tabs ? convertRuns<classify, false, true> : convertRuns<classify, false, false>;
}

} // namespace

BlockConverter runsPortableFor(FoldOptions options)
{
    return convertRunsFor<classifyPortable>(options);
}

#if defined(__x86_64__)
BlockConverter runsSse2For(FoldOptions options)
{
    return convertRunsFor<classifySse2>(options);
}
#endif
