// foldWindows.cpp: the window converter: space-to-tab conversion a 64-byte
// window at a time, with bit masks instead of a loop over the runs of spaces.
//
// Columns count as foldConverters.h says: s.column is how many columns the
// line has used before the window, and a space ends a cell when the column
// after it is a multiple of the spacing n. Bit i of each mask is byte i of
// the window. Each window is classified into masks of its spaces, line
// feeds, quotes and tabs; spaces after a quote, to the line's end, are taken
// out of the spaces (see the quoted example below). Then, for every space at
// once:
// - cell ends: the bytes after which the column is a multiple of n, a
//   periodic mask that starts from the window's first column and starts
//   again after each line feed;
// - tabs: a space at a cell end whose byte before it is a space too (for
//   bit 0: spaces are pending from the window before). A lone space at a
//   cell end stays a space;
// - dropped: the spaces before a cell end in the same run, which its tab
//   stands for. The spaces of a run that stops short of a cell end stay;
// - open: the run at the window's top that no cell end closes yet. It is
//   dropped here and carried as pending spaces into the next window, which
//   writes them first, unless its own first byte is that run's dropped
//   space or tab;
// - kept: every byte that is neither dropped nor open.
// The window is then compacted: tabs are blended in where their spaces
// are, and the kept bytes are gathered 8 at a time with one shuffle pattern
// per mask byte, the output moving on by the mask byte's population count.
// Processors with AVX-512's byte compression (VBMI2) take the window in one
// register and gather its kept bytes in one instruction.
//
// For example, spacing 4 and a window cut to 16 bytes (drawn left to right
// as the text reads, bit 0 first; _ is a space, $ a line feed), at the
// start of a line (column 0) with nothing pending:
//
//   text     a___b_c_d$____e_
//   spaces   .111.1.1..1111.1
//   ends     ...1...1.1...1..   bits 3 and 7 (columns 4 and 8); the line
//                               feed's bit 9 (column 0 again), then 13
//   tabs     ...1.........1..   the ends in spaces with a space before them
//   dropped  .11.......111...   below those tabs in their runs
//   open     ...............1   the top run: carried, 1 space pending
//   kept     1..1111111...11.
//   output   a<tab>b_c_d$<tab>e
//
// The lone space at bit 7 ends a cell but has no space before it, and the
// one at bit 5 stops short of a cell end: both stay.
//
// Quotes: the spaces converted are those of each line's unquoted part, the
// run of bytes from the line's start that are neither quotes nor line
// feeds, found for all lines at once with one addition: adding the line
// starts to those bytes carries through each line's run and clears it. At
// the start of a line, spacing 4:
//
//   text     a_'__b$____c_"_$
//   plain    11.111.111111.1.   neither quote nor line feed
//   starts   1......1........   bit 0 and the byte after each line feed
//   unquoted 11.....111111...   what plain + starts clears of plain
//   spaces   .1.....1111.1...   the spaces left to convert
//   output   a_'__b$<tab>c_"_$
//
// A window whose bit 63 lies past a quote on its line (in no run and no line
// feed) hands its line on quoted: bit 0 of the next window is no start.
//
// The options add two masks:
// - indentation (FoldOptions::leading): the blanks (spaces and tabs) from
//   each line's start up to its first other byte, found with the same
//   addition as the unquoted part.
//   Only its spaces are spaces to convert; the rest of the line stays as
//   it is, as after a quote, so quotes need no mask of their own;
// - kept tabs (FoldOptions::tabs): a tab moves the column to a cell end as
//   a line feed does, so the cell ends start again after it too; and it
//   stands for the spaces before it in its cell, as a cell end's tab does,
//   so the dropped spaces are filled down from it too.
// With spacing 4, at the start of a line, tabs kept (> is a tab):
//
//   text     __x_>_____>$
//   ends     ...11...1..1   bit 3; after the tab at bit 4, bits 4 and 8;
//                           after the line feed, its bit 11 (the tab just
//                           before it starts nothing that lasts)
//   tabs     ........1...   the end at bit 8, with a space before it
//   dropped  .....111.1..   below bit 8's tab, and below the kept tab at 10
//   output   __x_>>>$
//
// The two spaces at the line's start stop short of a cell end and stay;
// the one at bit 3 ends the cell before the tab's own, so it stays too.
//
// Spacings 2 to 16, 32 and 64 each have a converter compiled for them, for
// each combination of the options; the others (1 and large ones) are left
// to the run converter. A window with a tab that stops the conversion, and
// the short last window of the input, are converted a byte at a time; both
// come once per input at most.
#include "spacefold/foldConverters.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>

namespace
{

// Byte i of pattern m is the index of the i-th set bit of m: a shuffle by it
// gathers the bytes that m keeps to the front. The high patterns pick from
// the upper half of a 16-byte lane.
constexpr auto compactPatterns = [] {
    struct {
        uint64_t low[256], high[256];
    } t{};
    for (unsigned m = 0; m < 256; m++) {
        unsigned k = 0;
        for (unsigned i = 0; i < 8; i++)
            if (m >> i & 1)
                t.low[m] |= uint64_t{i} << (8 * k++);
        t.high[m] = t.low[m] + 0x0808080808080808;
    }
    return t;
}();

// Bits 0, n, 2n, ...: the cell ends after a line feed at bit 0, since the
// column after a line feed is 0 (its own bit is set too; it is no space, so
// no harm).
constexpr uint64_t periodOf(unsigned n)
{
    uint64_t bits = 0;
    for (unsigned i = 0; i < 64; i += n)
        bits |= uint64_t{1} << i;
    return bits;
}

// periodFrom<n>[b]: the cell ends after a line feed at bit b; none for
// b = 64, past the window.
template <unsigned n>
constexpr auto periodFrom = [] {
    std::array<uint64_t, 65> t{};
    for (unsigned b = 0; b < 64; b++)
        t[b] = periodOf(n) << b;
    return t;
}();

// The instructions the window loop uses (processors with AVX2 have them
// all). windowsAvx2Supported() must ask for the same ones.
#define TARGET_AVX2 __attribute__((target("avx2,popcnt,bmi,bmi2,lzcnt")))
// The loop's helpers: inlined into it.
#define INLINE_AVX2 TARGET_AVX2 __attribute__((always_inline)) inline

// The cell ends with a line feed at bit b: those up to it stay, those above
// it start again from it. For b = 64, past the window, ends stays as it is
// (bzhi keeps all 64 bits, and periodFrom adds none).
template <unsigned n>
INLINE_AVX2 uint64_t startCellsAt(uint64_t ends, unsigned b)
{
    return _bzhi_u64(ends, b + 1) | periodFrom<n>[b];
}

struct Masks {
    uint64_t spaces, newlines, quotes, tabs;
};

INLINE_AVX2 uint64_t bitsOf(__m256i lo, __m256i hi)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

INLINE_AVX2 uint64_t bitsOf(__m256i lo, __m256i hi, char c)
{
    const __m256i all = _mm256_set1_epi8(c);
    return bitsOf(_mm256_cmpeq_epi8(lo, all), _mm256_cmpeq_epi8(hi, all));
}

INLINE_AVX2 __m256i quotesIn(__m256i v)
{
    // A table lookup by the low four bits: the only byte with those bits
    // that matches is the one listed there (the unlisted entries have other
    // low bits); bytes from 0x80 on look up 0 and match nothing.
    const __m256i listed = _mm256_setr_epi8(1, 0, '"', 0, 0, 0, 0, '\'', 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                            0, '"', 0, 0, 0, 0, '\'', 0, 0, 0, 0, 0, 0, 0, 0);
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(listed, v), v);
}

// The masks a window's conversion needs, without branches: quotes are
// common in source text, and a branch on whether a window holds any is
// mispredicted about as often as not. With leading the quotes need no mask
// (see convertWindow). Without keptTabs a tab stops the conversion, so
// tabs only tells whether there is one (1 or 0).
template <bool leading, bool keptTabs>
INLINE_AVX2 Masks classify(__m256i lo, __m256i hi)
{
    Masks m{bitsOf(lo, hi, ' '), bitsOf(lo, hi, '\n'), 0, 0};
    if (!leading)
        m.quotes = bitsOf(quotesIn(lo), quotesIn(hi));
    if (keptTabs) {
        m.tabs = bitsOf(lo, hi, '\t');
    } else {
        const __m256i tab = _mm256_set1_epi8('\t');
        const __m256i any = _mm256_or_si256(_mm256_cmpeq_epi8(lo, tab), _mm256_cmpeq_epi8(hi, tab));
        m.tabs = !_mm256_testz_si256(any, any);
    }
    return m;
}

// The bytes of members in runs that begin at a line's start: after a line
// feed, or at bit 0 when lineGoesOn (the line that the window before left
// goes on with such a run). Adding the starts to the members carries
// through each such run and clears it, and nothing else: the run is what
// the addition clears. A run that reaches bit 63 carries out of the window;
// it goes on in the next.
INLINE_AVX2 uint64_t runsFromLineStarts(uint64_t members, uint64_t newlines, bool lineGoesOn)
{
    const uint64_t starts = (newlines << 1 | static_cast<uint64_t>(lineGoesOn)) & members;
    return members & ~(members + starts);
}

// Appends count spaces (fewer than 64) with two 32-byte stores; what they
// write past count is overwritten next or lies in the output's slack.
INLINE_AVX2 char *putSpaces(char *q, uint64_t count)
{
    const __m256i spaces = _mm256_set1_epi8(' ');
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), spaces);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), spaces);
    return q + count;
}

// The rules a byte at a time, on the same state, for the rare windows the
// masks leave out. Returns true at a tab that stops the conversion (the
// bytes before it are written).
template <bool leading, bool tabs>
bool convertBytes(State &s, const unsigned char *p, const unsigned char *end, char *&q, uint64_t n)
{
    for (; p < end; p++) {
        const unsigned char c = *p;
        if (c == '\t') {
            if (!tabs)
                return true;
            // Spacing 2 or more: the pending spaces lie in the tab's cell.
            s.pending = 0;
            *q++ = '\t';
            s.column = 0;
            continue;
        }
        if (c == ' ' && !s.asIs) {
            s.column++;
            s.pending++;
            if (s.column % n == 0) {
                *q++ = s.pending >= 2 ? '\t' : ' ';
                s.pending = 0;
            }
            continue;
        }
        std::memset(q, ' ', s.pending);
        q += s.pending;
        s.pending = 0;
        *q++ = static_cast<char>(c);
        s.column++;
        // A quote, or with leading any byte but a blank, ends what is
        // converted of the line.
        if (leading || c == '\'' || c == '"')
            s.asIs = true;
        if (c == '\n') {
            s.column = 0;
            s.asIs = false;
        }
    }
    return false;
}

// A byte of 0xff for each set bit of m, 0 for each clear one: byte i gets a
// copy of the mask byte that holds its bit (m in every 32-bit element, so
// each 16-byte lane of the shuffle has all four mask bytes; bytes 8k to
// 8k + 7 pick byte k), keeps only its own bit, i % 8, and compares equal to
// it where that bit is set.
INLINE_AVX2 __m256i bytesOf(uint32_t m)
{
    const __m256i spread = _mm256_shuffle_epi8(
        _mm256_set1_epi32(static_cast<int>(m)),
        _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// Stores the bytes of a 16-byte lane that keep (16 bits) selects at q;
// returns the new end. Each half's kept bytes are gathered to the front of
// its 8 bytes; the low half is stored, then the high half right after the
// low half's kept bytes: two 8-byte stores that may write up to 16 bytes
// past the new end.
INLINE_AVX2 char *compactLane(char *q, __m128i lane, unsigned keep)
{
    const unsigned low = keep & 0xff, high = keep >> 8 & 0xff;
    const __m128i pattern = _mm_set_epi64x(static_cast<long long>(compactPatterns.high[high]),
                                           static_cast<long long>(compactPatterns.low[low]));
    const __m128i gathered = _mm_shuffle_epi8(lane, pattern);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(q), gathered);
    q += __builtin_popcount(low);
    // Through memcpy, since q has no alignment.
    const uint64_t highBytes = static_cast<uint64_t>(_mm_extract_epi64(gathered, 1));
    std::memcpy(q, &highBytes, 8);
    return q + __builtin_popcount(high);
}

// What becomes of a window's bytes: the tabs (spaces that become tabs), the
// bytes kept (tabs among them), and how many spaces pending from the window
// before are written first. same: the window comes out as it went in.
struct Fate {
    uint64_t tabs, keep, written;
    bool same;
};

// The spaces dropped: those inside the cells (inside) whose run goes on up
// to a cell end or a kept tab (stops). A run holds fewer than n spaces,
// since a cell holds a cell end.
//
// With pairRuns, for every spacing alike: adding each run's lowest space
// to inside carries through the run to the byte above it, so the sum holds
// that byte of every run (but the top one's, carried out of the window).
// Those bytes and the runs' lowest spaces alternate, the k-th of one
// belonging to the k-th of the other: pext and pdep pick the lowest spaces
// of the runs that reach a stop, and, as numbers, the bit of such a run's
// stop less the bit of its lowest space is the run. This wants pext and
// pdep fast, as on the processors with AVX-512; some with AVX2 take
// hundreds of cycles over them.
//
// Otherwise filled down from the stops through inside: after the step of
// k, reach holds every space up to 2k - 1 bytes below a stop in its run,
// and through every space that starts 2k spaces inside a cell; the steps
// stop once 2k - 1 reaches n - 1.
template <unsigned n, bool pairRuns>
INLINE_AVX2 uint64_t droppedOf(uint64_t inside, uint64_t stops)
{
    if (pairRuns) {
        const uint64_t lowest = inside & ~(inside << 1);
        const uint64_t above = inside + lowest;
        const uint64_t reached = above & stops;
        return reached - _pdep_u64(_pext_u64(reached, above), lowest);
    }
    uint64_t reach = stops, through = inside;
    for (unsigned k = 1; k < n; k <<= 1) {
        reach |= reach >> k & through;
        through &= through >> k;
    }
    return reach & inside;
}

// The fate of one whole window from its masks m, with the line's state
// moved on past it. The tabs of m are kept tabs (a tab that stops the
// conversion never comes here). pairRuns as for droppedOf().
template <unsigned n, bool leading, bool keptTabs, bool pairRuns>
INLINE_AVX2 Fate fateOf(State &s, const Masks &m)
{
    constexpr uint64_t period = periodOf(n);
    uint64_t spaces = m.spaces;
    if (leading) {
        // The line's blanks (spaces and tabs) from its start up to its first
        // other byte; the line's indentation goes on at bit 0 unless the
        // window before ended it. Only its spaces are converted.
        const uint64_t indentation = runsFromLineStarts(m.spaces | m.tabs, m.newlines, !s.asIs);
        spaces &= indentation;
        // The next window starts in an indentation after a line feed at
        // bit 63, or when this one reaches bit 63.
        s.asIs = ((indentation | m.newlines) >> 63) == 0;
    } else {
        // The line's bytes from its start up to its first quote: a run of
        // bytes that are neither quotes nor line feeds (a line feed ends the
        // run, so that each line's run is its own); it goes on at bit 0
        // unless the line was quoted in the window before. Only its spaces
        // are converted.
        const uint64_t unquoted = runsFromLineStarts(~(m.quotes | m.newlines), m.newlines, !s.asIs);
        spaces &= unquoted;
        // The next window starts quoted when bit 63 lies past a quote on
        // its line: in no run and no line feed.
        s.asIs = ((unquoted | m.newlines) >> 63) == 0;
    }

    // A kept tab starts the cells again, as a line feed does. Of tabs and
    // line feeds next to each other only the last one counts: the cells
    // from it on overwrite those from the ones before, which end on tabs
    // or line feeds, never on spaces.
    uint64_t restarts = m.newlines;
    if (keptTabs) {
        restarts |= m.tabs;
        restarts &= ~(restarts >> 1);
    }
    // The cell ends before the first restart: the column after byte i is
    // s.column + i + 1, a multiple of n first at i = n - 1 - s.column % n.
    uint64_t ends = period << (n - 1 - s.column % n);
    // Then from each restart on, lowest first. Most windows hold one to
    // three: those without branches, which their varying count would
    // mispredict (past the last one, b is 64 and the step changes nothing).
    uint64_t lf = restarts;
#pragma GCC unroll 3
    for (int i = 0; i < 3; i++, lf = _blsr_u64(lf))
        ends = startCellsAt<n>(ends, static_cast<unsigned>(_tzcnt_u64(lf)));
    for (; lf != 0; lf = _blsr_u64(lf))
        ends = startCellsAt<n>(ends, static_cast<unsigned>(_tzcnt_u64(lf)));
    // The column after the window: the bytes above its last restart (the
    // mask's leading zeros), or 64 more when it has none (lzcnt counts 64
    // in an empty mask).
    s.column = _lzcnt_u64(restarts) + (restarts == 0 ? s.column : 0);

    const uint64_t atEnds = spaces & ends;
    const uint64_t inside = spaces & ~ends;
    // A cell end becomes a tab when the byte before it is a space too.
    const uint64_t tabs = atEnds & (spaces << 1 | static_cast<uint64_t>(s.pending != 0));
    // Dropped: the spaces inside a cell below a cell end or a kept tab in
    // their run, which the tab there stands for.
    const uint64_t dropped = droppedOf<n, pairRuns>(inside, keptTabs ? atEnds | m.tabs : atEnds);
    // Open: the spaces at the top that are inside a cell, the mask's leading
    // ones. There are fewer than n: n bytes without a line feed hold a cell
    // end (the | 1 keeps the count below 64 for the shift).
    const unsigned openRun = static_cast<unsigned>(_lzcnt_u64(~inside | 1));
    const uint64_t open = ~(~uint64_t{0} >> openRun);

    // The spaces pending from the window before are written, as spaces,
    // unless their run goes on at bit 0 to a cell end or a kept tab here:
    // then bit 0 is dropped or a tab, and they are part of that tab.
    const uint64_t standsFor = keptTabs ? dropped | tabs | m.tabs : dropped | tabs;
    const uint64_t written = (standsFor & 1) == 0 ? s.pending : 0;
    s.pending = openRun;
    const uint64_t keep = ~(dropped | open);
    return Fate{tabs, keep, written, (~keep | tabs | written) == 0};
}

// Converts one whole window (its bytes in lo and hi, its masks in m) to q;
// returns the new end of the output. With copyUnchanged a window that comes
// out as it went in is copied whole, past the compaction; unchanged counts
// those windows either way.
template <unsigned n, bool leading, bool keptTabs, bool copyUnchanged>
INLINE_AVX2 char *convertWindow(State &s, char *q, const Masks &m, __m256i lo, __m256i hi,
                                unsigned &unchanged)
{
    const auto [tabs, keep, written, same] = fateOf<n, leading, keptTabs, false>(s, m);
    unchanged += same;
    if (copyUnchanged && same) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), hi);
        return q + 64;
    }
    // Otherwise without branches: whether the pending spaces are written,
    // where tabs are and what is dropped follow no pattern the processor
    // could predict.
    q = putSpaces(q, written);

    // XOR with this turns a space into a tab; it is applied to the bytes
    // that tabs selects, and XOR with 0 leaves the others as they are.
    const __m256i spaceToTab = _mm256_set1_epi8(' ' ^ '\t');
    lo = _mm256_xor_si256(lo, _mm256_and_si256(bytesOf(static_cast<uint32_t>(tabs)), spaceToTab));
    hi = _mm256_xor_si256(hi,
                          _mm256_and_si256(bytesOf(static_cast<uint32_t>(tabs >> 32)), spaceToTab));
    q = compactLane(q, _mm256_castsi256_si128(lo), static_cast<unsigned>(keep));
    q = compactLane(q, _mm256_extracti128_si256(lo, 1), static_cast<unsigned>(keep >> 16));
    q = compactLane(q, _mm256_castsi256_si128(hi), static_cast<unsigned>(keep >> 32));
    return compactLane(q, _mm256_extracti128_si256(hi, 1), static_cast<unsigned>(keep >> 48));
}

// Converts the whole windows of in from i up to end to q; returns where it
// stopped: at end, or at a window with a tab that stops the conversion.
template <unsigned n, bool leading, bool tabs, bool copyUnchanged>
INLINE_AVX2 size_t convertRange(State &s, char *&q, const unsigned char *in, size_t i, size_t end,
                                unsigned &unchanged)
{
    for (; i < end; i += 64) {
        const unsigned char *w = in + i;
        const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i *>(w));
        const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i *>(w + 32));
        const Masks m = classify<leading, tabs>(lo, hi);
        if (!tabs && m.tabs != 0)
            break;
        q = convertWindow<n, leading, tabs, copyUnchanged>(s, q, m, lo, hi, unchanged);
    }
    return i;
}

// The end of a block whose whole windows were converted up to i, the
// line's state then s and the output's end q: the rest a byte at a time (a
// window with a tab that stops the conversion, or the short last one).
template <unsigned n, bool leading, bool tabs>
INLINE_AVX2 Outcome endBlock(State &state, const State &s, char *q, const Block &block, size_t i,
                             char **qEnd)
{
    state = s;
    *qEnd = q;
    return convertBytes<leading, tabs>(state, block.in + i, block.in + block.size, *qEnd, n)
               ? tabFound
               : blockDone;
}

// A block's first windows, which decide whether the rest copy the windows
// that come out unchanged (see convertWindows).
constexpr size_t sampleWindows = 64;

// Converts one block. The state, the output's end and the input stay in
// registers: the byte-at-a-time steps get copies.
//
// Where most windows come out as they went in (prose, text with few spaces
// to convert), copying those whole, past the compaction, saves the most.
// Where fewer do, the branch on it is mispredicted so often that compacting
// every window is faster: source text, with its indentation, converted 4%
// to 13% faster so. The block's first windows show which kind of text it is.
template <unsigned n, bool leading, bool tabs>
TARGET_AVX2 Outcome convertWindows(State &state, const Block &block, char **qEnd)
{
    State s = state;
    char *q = block.out;
    // A copy, which the stores to the output cannot change: block.in is
    // loaded again for every window otherwise.
    const unsigned char *const in = block.in;
    const size_t whole = block.size & ~size_t{63};
    const size_t sample = std::min(whole, sampleWindows * 64);
    unsigned unchanged = 0;
    size_t i = convertRange<n, leading, tabs, true>(s, q, in, 0, sample, unchanged);
    if (i == sample)
        i = unchanged >= sampleWindows * 3 / 4
                ? convertRange<n, leading, tabs, true>(s, q, in, i, whole, unchanged)
                : convertRange<n, leading, tabs, false>(s, q, in, i, whole, unchanged);
    return endBlock<n, leading, tabs>(state, s, q, block, i, qEnd);
}

// The loop of the AVX-512 processors that compress bytes (VBMI2): a
// window in one register, its masks straight from the compares, and the
// compaction in one instruction, so cheap that copying the unchanged
// windows whole saves nothing. windowsAvx512Supported() must ask for the
// same instructions.
#define TARGET_AVX512                                                                              \
    __attribute__((target("avx2,popcnt,bmi,bmi2,lzcnt,avx512f,avx512bw,avx512vbmi2")))
#define INLINE_AVX512 TARGET_AVX512 __attribute__((always_inline)) inline

INLINE_AVX512 uint64_t bitsOf(__m512i v, char c)
{
    return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c));
}

template <bool leading, bool keptTabs>
INLINE_AVX512 Masks classify(__m512i v)
{
    Masks m{bitsOf(v, ' '), bitsOf(v, '\n'), 0, 0};
    if (!leading)
        m.quotes = bitsOf(v, '"') | bitsOf(v, '\'');
    m.tabs = keptTabs ? bitsOf(v, '\t') : bitsOf(v, '\t') != 0;
    return m;
}

// Writes the pending spaces and the kept bytes of window v, its tabs put
// in, with two 64-byte stores: what they write past the new end is
// overwritten next or lies in the output's slack.
INLINE_AVX512 char *putWindow(char *q, __m512i v, const Fate &fate)
{
    _mm512_storeu_si512(q, _mm512_set1_epi8(' '));
    q += fate.written;
    v = _mm512_mask_blend_epi8(fate.tabs, v, _mm512_set1_epi8('\t'));
    _mm512_storeu_si512(q, _mm512_maskz_compress_epi8(fate.keep, v));
    return q + _mm_popcnt_u64(fate.keep);
}

template <unsigned n, bool leading, bool tabs>
TARGET_AVX512 Outcome convertWindows512(State &state, const Block &block, char **qEnd)
{
    State s = state;
    char *q = block.out;
    const unsigned char *const in = block.in;
    const size_t whole = block.size & ~size_t{63};
    size_t i = 0;
    for (; i < whole; i += 64) {
        const __m512i v = _mm512_load_si512(in + i);
        const Masks m = classify<leading, tabs>(v);
        if (!tabs && m.tabs != 0)
            break;
        q = putWindow(q, v, fateOf<n, leading, tabs, true>(s, m));
    }
    return endBlock<n, leading, tabs>(state, s, q, block, i, qEnd);
}

// The two loops, by the instructions they take.
struct Avx2 {
    template <unsigned n, bool leading, bool tabs>
    static constexpr BlockConverter converter = convertWindows<n, leading, tabs>;
};
struct Avx512 {
    template <unsigned n, bool leading, bool tabs>
    static constexpr BlockConverter converter = convertWindows512<n, leading, tabs>;
};

// The spacings with a converter of their own, 2 to 16, 32 and 64: the
// remainders by the spacing are cheap where it is known when compiling.
// Other large spacings are rare; they are left to the run converter.
constexpr unsigned smallestSpacing = 2;
template <class Loop, bool leading, bool tabs, size_t... k>
constexpr auto convertersFor(std::index_sequence<k...>)
{
    return std::array<BlockConverter, sizeof...(k) + 2>{
        Loop::template converter<smallestSpacing + static_cast<unsigned>(k), leading, tabs>...,
        Loop::template converter<32, leading, tabs>, Loop::template converter<64, leading, tabs>};
}
// By the options (leading, tabs as bits 1 and 0), then by the spacing: 2 to
// 16, then 32 and 64.
template <class Loop>
constexpr std::array<BlockConverter, 17> convertersByOptions[] = {
    convertersFor<Loop, false, false>(std::make_index_sequence<15>()),
    convertersFor<Loop, false, true>(std::make_index_sequence<15>()),
    convertersFor<Loop, true, false>(std::make_index_sequence<15>()),
    convertersFor<Loop, true, true>(std::make_index_sequence<15>()),
};

template <class Loop>
BlockConverter windowsFor(uint64_t spacing, FoldOptions options)
{
    const auto &converters = convertersByOptions<Loop>[options.leading * 2 + options.tabs];
    if (spacing == 32)
        return converters[15];
    if (spacing == 64)
        return converters[16];
    const uint64_t k = spacing - smallestSpacing;
    return spacing >= smallestSpacing && k < 15 ? converters[k] : nullptr;
}

// Not among the builtin's names in every compiler: the processor's own
// answer (on one without it, lzcnt runs as bsr and counts wrong).
// Asked once: a CPUID takes microseconds in a virtual machine.
bool lzcntSupported()
{
    static const bool supported = [] {
        unsigned a, b, c, d;
        return __get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && (c & bit_LZCNT) != 0;
    }();
    return supported;
}

} // namespace

BlockConverter windowsAvx2For(uint64_t spacing, FoldOptions options)
{
    return windowsFor<Avx2>(spacing, options);
}

BlockConverter windowsAvx512For(uint64_t spacing, FoldOptions options)
{
    return windowsFor<Avx512>(spacing, options);
}

// The instructions of TARGET_AVX2, one by one.
bool windowsAvx2Supported()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && lzcntSupported();
}

// And those of TARGET_AVX512.
bool windowsAvx512Supported()
{
    return windowsAvx2Supported() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2");
}

#endif
