// count.cpp: the block loop and the per-word counting variants, one of them
// chosen at run time for the processor at hand.
#include "popscan/count.h"

#include "common/lastSupported.h"

#include <bit>
#include <climits>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{

uint64_t loadWord(const unsigned char *p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The words' set bits a word at a time, in four sums so that the additions
// do not wait on one another. Inlined into each counter, so that
// std::popcount becomes what that counter's processor has for it.
__attribute__((always_inline)) inline uint64_t sumOfPopcounts(const unsigned char *data,
                                                              size_t words)
{
    uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    size_t i = 0;
    for (; i + 4 <= words; i += 4) {
        s0 += static_cast<uint64_t>(std::popcount(loadWord(data + 8 * i)));
        s1 += static_cast<uint64_t>(std::popcount(loadWord(data + 8 * i + 8)));
        s2 += static_cast<uint64_t>(std::popcount(loadWord(data + 8 * i + 16)));
        s3 += static_cast<uint64_t>(std::popcount(loadWord(data + 8 * i + 24)));
    }
    for (; i < words; i++)
        s0 += static_cast<uint64_t>(std::popcount(loadWord(data + 8 * i)));
    return s0 + s1 + s2 + s3;
}

// For any processor.
uint64_t countPortable(const unsigned char *data, size_t words)
{
    return sumOfPopcounts(data, words);
}

#if defined(__x86_64__)

// One instruction a word.
__attribute__((target("popcnt"))) uint64_t countPopcnt(const unsigned char *data, size_t words)
{
    return sumOfPopcounts(data, words);
}

// Eight words an instruction, two vectors at a time.
__attribute__((target("avx512f,avx512vpopcntdq"))) uint64_t countAvx512(const unsigned char *data,
                                                                        size_t words)
{
    __m512i s0 = _mm512_setzero_si512(), s1 = _mm512_setzero_si512();
    size_t i = 0;
    for (; i + 16 <= words; i += 16) {
        s0 = _mm512_add_epi64(s0, _mm512_popcnt_epi64(_mm512_loadu_si512(data + 8 * i)));
        s1 = _mm512_add_epi64(s1, _mm512_popcnt_epi64(_mm512_loadu_si512(data + 8 * i + 64)));
    }
    if (i < words) {
        // The last 1 to 15 words, through masks that load nothing beyond them.
        size_t left = words - i;
        __mmask8 m0 = static_cast<__mmask8>(left >= 8 ? 0xff : (1u << left) - 1);
        __mmask8 m1 = static_cast<__mmask8>(left > 8 ? (1u << (left - 8)) - 1 : 0);
        s0 = _mm512_add_epi64(s0, _mm512_popcnt_epi64(_mm512_maskz_loadu_epi64(m0, data + 8 * i)));
        s1 = _mm512_add_epi64(s1,
                              _mm512_popcnt_epi64(_mm512_maskz_loadu_epi64(m1, data + 8 * i + 64)));
    }
    // Summed through memory: the header's own reduction trips -Wuninitialized.
    alignas(64) uint64_t lanes[8];
    _mm512_store_si512(lanes, _mm512_add_epi64(s0, s1));
    uint64_t total = 0;
    for (uint64_t lane : lanes)
        total += lane;
    return total;
}

#endif

} // namespace

std::span<const CountVariant> countVariants()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    static const CountVariant variants[] = {
        {"portable", countPortable, true},
        {"popcnt", countPopcnt, __builtin_cpu_supports("popcnt") != 0},
        {"avx512", countAvx512,
         __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vpopcntdq") != 0},
    };
#else
    static const CountVariant variants[] = {{"portable", countPortable, true}};
#endif
    return variants;
}

BitCount countBits(FILE *stream)
{
    static const WordCounter fastest = lastSupported(countVariants()).count;
    return countBitsWith(stream, fastest);
}

BitCount countBitsWith(FILE *stream, WordCounter countWords)
{
    // Room for a zero-filled tail word after a short block.
    alignas(64) static unsigned char buffer[countBlockSize + 8];
    static_assert(countBlockSize % 8 == 0);

    BitCount result{0, 0, false};
    size_t n;
    while ((n = std::fread(buffer, 1, countBlockSize, stream)) > 0) {
        size_t words = countBlockSize / 8;
        if (n < countBlockSize) {
            std::memset(buffer + n, 0, sizeof buffer - n);
            words = n / 8 + 1;
        }
        result.oneBits += countWords(buffer, words);
        // 8 times the byte count must stay a signed 64-bit value too.
        if (result.oneBits > LLONG_MAX || result.charCount + n > LLONG_MAX / 8) {
            result.tooLarge = true;
            return result;
        }
        result.charCount += n;
    }
    return result;
}
