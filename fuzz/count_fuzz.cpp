// popscan's counting against a count of the set bits a byte at a time:
// every word counter this processor runs, at any misalignment and length,
// and countBits on a short stream counted right after a long one.
//
// Input: an offset byte (its low 3 bits misalign the words), then the bytes.
#include "fuzz/fuzzing.h"
#include "popscan/count.h"
#include "testing/models.h"
#include "testing/streams.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// Each counter reads exactly the words it is given from a heap block of
// exactly that size, so that a read beyond them trips AddressSanitizer.
void checkWordCounters(const unsigned char *bytes, size_t size, size_t offset)
{
    size_t words = size / 8;
    auto *block = static_cast<unsigned char *>(std::malloc(offset + 8 * words));
    std::memcpy(block + offset, bytes, 8 * words);
    for (const CountVariant &variant : countVariants()) {
        if (!variant.supported)
            continue;
        require(variant.count(block + offset, words) == oneBitsByteWise(bytes, 8 * words),
                variant.name);
    }
    std::free(block);
}

BitCount countStream(const unsigned char *bytes, size_t size)
{
    Source source{bytes, size};
    FILE *f = openSource(source);
    BitCount count = countBits(f);
    require(!std::ferror(f), "read error");
    std::fclose(f);
    return count;
}

// A long stream of the bytes and all-ones bytes fills the block buffer
// beyond where the short one ends; the short one must show only its own
// bits.
void checkShortAfterLong(const unsigned char *bytes, size_t size)
{
    std::vector<unsigned char> longer(bytes, bytes + size);
    longer.resize(2 * countBlockSize + size % 8 + 100, 0xff);
    BitCount count = countStream(longer.data(), longer.size());
    require(count.oneBits == oneBitsByteWise(longer.data(), longer.size()), "long stream's bits");
    require(count.charCount == longer.size(), "long stream's bytes");
    count = countStream(bytes, size);
    require(count.oneBits == oneBitsByteWise(bytes, size), "short stream's bits");
    require(count.charCount == size, "short stream's bytes");
    require(!count.tooLarge, "too large");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    checkWordCounters(data + 1, size - 1, data[0] % 8);
    checkShortAfterLong(data + 1, size - 1);
    return 0;
}
