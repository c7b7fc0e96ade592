// foldWindows.cpp: the window converter: space-to-tab conversion a 64-byte
// window at a time, with bit masks instead of a loop over the runs of spaces.
//
// Each window is classified into masks of its spaces, line feeds, quotes and
// tabs. For a spacing n of 2 to 64, the bytes whose column is a multiple
// of n (the byte after them sits on a tab stop) form a periodic mask: the
// period shifted by the column at the window's start, restarted after each
// line feed. Call a space there a cell end. Then, for every space at once:
// - a cell end that follows a space becomes a tab;
// - the spaces before a cell end in its run (and cell) are dropped: found by
//   filling down from the cell ends through the spaces, about log2(n)
//   shift steps;
// - a lone space at a cell end, and the spaces of a run that stops short of
//   a cell end, stay;
// - spaces after a quote, to the line's end, are not counted as spaces;
// - the run at the window's end may still reach a cell end in the next
//   window: it is dropped here and carried as pending spaces, which the next
//   window writes first unless they become part of its first tab.
// The window is then compacted: tabs are blended in, and the kept bytes are
// gathered 8 at a time with one shuffle pattern per mask byte, the output
// moving on by the mask byte's population count.
//
// Spacings 2 to 16, 32 and 64 each have a converter compiled for them; the
// others (1 and large ones) are left to the run converter. A
// window with a tab, and the short last window of the input, are converted
// a byte at a time; both come once per input at most.
#include "spacefold/foldConverters.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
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

// Bits 0, n, 2n, ...: the cell ends of a line that starts at bit 0.
constexpr uint64_t periodOf(unsigned n)
{
    uint64_t bits = 0;
    for (unsigned i = 0; i < 64; i += n)
        bits |= uint64_t{1} << i;
    return bits;
}

// periodFrom<n>[b]: the cell ends of a line whose line feed is bit b; none
// for b = 64, past the window.
template <unsigned n>
constexpr auto periodFrom = [] {
    std::array<uint64_t, 65> t{};
    for (unsigned b = 0; b < 64; b++)
        t[b] = periodOf(n) << b;
    return t;
}();

// The helpers of the window loop: inlined into it, with the instructions the
// variant needs (processors with AVX2 have them all).
#define INLINE_AVX2 __attribute__((target("avx2,popcnt,bmi,bmi2"), always_inline)) inline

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

INLINE_AVX2 __m256i quotesOrTabs(__m256i v)
{
    // A table lookup by the low four bits: the only byte with those bits
    // that matches is the one listed there (the unlisted entries have other
    // low bits); bytes from 0x80 on look up 0 and match nothing.
    const __m256i listed = _mm256_setr_epi8(1, 0, '"', 0, 0, 0, 0, '\'', 0, '\t', 0, 0, 0, 0, 0, 0,
                                            1, 0, '"', 0, 0, 0, 0, '\'', 0, '\t', 0, 0, 0, 0, 0, 0);
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(listed, v), v);
}

// Quotes and tabs are rare: one mask tells whether the window has any, and
// only then are they told apart.
INLINE_AVX2 Masks classify(__m256i lo, __m256i hi)
{
    Masks m{bitsOf(lo, hi, ' '), bitsOf(lo, hi, '\n'), 0, 0};
    const __m256i rare = _mm256_or_si256(quotesOrTabs(lo), quotesOrTabs(hi));
    if (!_mm256_testz_si256(rare, rare)) {
        m.tabs = bitsOf(lo, hi, '\t');
        m.quotes = bitsOf(lo, hi, '\'') | bitsOf(lo, hi, '"');
    }
    return m;
}

// The bytes whose spaces stay as they are: from a quote (or from the start,
// when the line was quoted already) to the end of its line. Updates quoted
// for the window's end. Runs only on windows with a quote or a quoted start.
__attribute__((target("avx2,bmi"))) uint64_t quotedBytes(uint64_t newlines, uint64_t quotes,
                                                         bool &quoted)
{
    uint64_t result = 0;
    unsigned start = 0;
    while (start < 64) {
        const bool lineEnds = newlines != 0;
        const unsigned last = lineEnds ? static_cast<unsigned>(__builtin_ctzll(newlines)) : 63;
        const uint64_t line = ((uint64_t{2} << last) - 1) & ~((uint64_t{1} << start) - 1);
        const uint64_t quotesHere = quotes & line;
        if (quoted)
            result |= line;
        else if (quotesHere != 0)
            result |= line & ~((quotesHere & -quotesHere) - 1);
        quoted = (quoted || quotesHere != 0) && !lineEnds;
        newlines &= newlines - 1;
        start = last + 1;
    }
    return result;
}

// Appends count spaces (fewer than 64) with one store.
INLINE_AVX2 char *putSpaces(char *q, uint64_t count)
{
    const __m256i spaces = _mm256_set1_epi8(' ');
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), spaces);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), spaces);
    return q + count;
}

// The rules a byte at a time, on the same state, for the rare windows the
// masks leave out. Returns true at a tab (the bytes before it are written).
bool convertBytes(State &s, const unsigned char *p, const unsigned char *end, char *&q, uint64_t n)
{
    for (; p < end; p++) {
        const unsigned char c = *p;
        if (c == '\t')
            return true;
        if (c == ' ' && !s.quoted) {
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
        if (c == '\'' || c == '"')
            s.quoted = true;
        if (c == '\n') {
            s.column = 0;
            s.quoted = false;
        }
    }
    return false;
}

// A byte of 0xff for each set bit of m.
INLINE_AVX2 __m256i bytesOf(uint32_t m)
{
    const __m256i spread = _mm256_shuffle_epi8(
        _mm256_set1_epi32(static_cast<int>(m)),
        _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// Stores the bytes of a 16-byte lane that keep (16 bits) selects at q;
// returns the new end.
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

// Converts one whole window (its bytes in lo and hi, its masks in m) to q;
// returns the new end of the output.
template <unsigned n>
INLINE_AVX2 char *convertWindow(State &s, char *q, const Masks &m, __m256i lo, __m256i hi)
{
    constexpr uint64_t period = periodOf(n);
    uint64_t spaces = m.spaces;
    if ((m.quotes | static_cast<uint64_t>(s.quoted)) != 0) {
        bool quoted = s.quoted;
        spaces &= ~quotedBytes(m.newlines, m.quotes, quoted);
        s.quoted = quoted;
    }

    // The cell ends: the period from the window's start, then from each line feed.
    uint64_t ends = period << (n - 1 - s.column % n);
    // Most windows hold one to three line feeds: those without branches,
    // which their varying count would mispredict. Past the last one, b is
    // 64: the low bits kept are all of them, and nothing is added.
    uint64_t lf = m.newlines;
#pragma GCC unroll 3
    for (int i = 0; i < 3; i++) {
        const unsigned b = static_cast<unsigned>(_tzcnt_u64(lf));
        ends = _bzhi_u64(ends, b + 1) | periodFrom<n>[b];
        lf = _blsr_u64(lf);
    }
    for (; lf != 0; lf &= lf - 1) {
        const unsigned b = static_cast<unsigned>(__builtin_ctzll(lf));
        ends = (ends & ((uint64_t{2} << b) - 1)) | period << b;
    }
    s.column = m.newlines != 0 ? static_cast<uint64_t>(__builtin_clzll(m.newlines)) : s.column + 64;

    const uint64_t atEnds = spaces & ends;
    const uint64_t inside = spaces & ~ends;
    const uint64_t tabs = atEnds & (spaces << 1 | static_cast<uint64_t>(s.pending != 0));
    // Spaces of a run that reaches a cell end, below it: each step lets the
    // fill cross twice as many spaces; a run inside one cell is shorter than n.
    uint64_t reach = atEnds, through = inside;
    for (unsigned k = 1; k < n; k <<= 1) {
        reach |= reach >> k & through;
        through &= through >> k;
    }
    const uint64_t dropped = reach & inside;
    // The run at the top that no cell end of this window closes (the window
    // always has a cell end for n <= 64, so it starts above bit 0).
    const unsigned openRun = static_cast<unsigned>(__builtin_clzll(~inside | 1));
    const uint64_t open = ~(~uint64_t{0} >> openRun);

    const uint64_t written = ((dropped | tabs) & 1) == 0 ? s.pending : 0;
    s.pending = openRun;
    const uint64_t keep = ~(dropped | open);
    // Text with few spaces: most windows stay as they are.
    if ((~keep | tabs | written) == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), hi);
        return q + 64;
    }
    // Otherwise without branches: whether the pending spaces are written,
    // where tabs are and what is dropped follow no pattern the processor
    // could predict.
    q = putSpaces(q, written);

    const __m256i tabMinusSpace = _mm256_set1_epi8('\t' ^ ' ');
    lo =
        _mm256_xor_si256(lo, _mm256_and_si256(bytesOf(static_cast<uint32_t>(tabs)), tabMinusSpace));
    hi = _mm256_xor_si256(
        hi, _mm256_and_si256(bytesOf(static_cast<uint32_t>(tabs >> 32)), tabMinusSpace));
    q = compactLane(q, _mm256_castsi256_si128(lo), static_cast<unsigned>(keep));
    q = compactLane(q, _mm256_extracti128_si256(lo, 1), static_cast<unsigned>(keep >> 16));
    q = compactLane(q, _mm256_castsi256_si128(hi), static_cast<unsigned>(keep >> 32));
    return compactLane(q, _mm256_extracti128_si256(hi, 1), static_cast<unsigned>(keep >> 48));
}

// Converts one block. The state and the output's end stay in registers:
// the byte-at-a-time steps get copies.
template <unsigned n>
__attribute__((target("avx2,popcnt,bmi,bmi2"))) Outcome
convertWindows(State &state, const Block &block, char **qEnd)
{
    State s = state;
    char *q = block.out;
    const size_t whole = block.size & ~size_t{63};
    size_t i = 0;
    for (; i < whole; i += 64) {
        const unsigned char *w = block.in + i;
        const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i *>(w));
        const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i *>(w + 32));
        const Masks m = classify(lo, hi);
        if (m.tabs != 0)
            break;
        q = convertWindow<n>(s, q, m, lo, hi);
    }
    // A window with a tab, or the short last one.
    state = s;
    *qEnd = q;
    return convertBytes(state, block.in + i, block.in + block.size, *qEnd, n) ? tabFound
                                                                              : blockDone;
}

// The spacings with a converter of their own, 2 to 16, 32 and 64: the
// remainders by the spacing are cheap where it is known when compiling.
// Other large spacings are rare; they are left to the run converter.
constexpr unsigned smallestSpacing = 2;
template <size_t... k>
constexpr auto convertersFor(std::index_sequence<k...>)
{
    return std::array<BlockConverter, sizeof...(k)>{
        convertWindows<smallestSpacing + static_cast<unsigned>(k)>...};
}
constexpr auto smallSpacings = convertersFor(std::make_index_sequence<15>());

} // namespace

BlockConverter windowsAvx2For(uint64_t spacing)
{
    if (spacing == 32)
        return convertWindows<32>;
    if (spacing == 64)
        return convertWindows<64>;
    const uint64_t k = spacing - smallestSpacing;
    return spacing >= smallestSpacing && k < smallSpacings.size() ? smallSpacings[k] : nullptr;
}

bool windowsAvx2Supported()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

#endif
