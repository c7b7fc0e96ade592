// spacefold's converters with the reading on a second thread, against the
// plain model: the text cut into pieces of the sizes the input gives (a
// byte at a time, so that every line feed ends a piece; a few hundred
// bytes; nearly whole blocks), with reads or writes that fail on cue, in
// every combination of the options. Whichever thread converts a piece, the
// output and the result must be the model's.
//
// Input: a case (flags, spacing and k; see spacefoldCheck.h), a byte n,
// then n % 4 + 1 piece sizes of two bytes each (little-endian: below 32768
// a size of 1 to 200 bytes, else a block less up to 999 bytes), then the
// text. With flags & 16 the text is repeated to 300 KiB and only the block
// sizes are used, so that runs and lines cross pieces and blocks.
#include "fuzz/spacefoldCheck.h"
#include "spacefold/foldConverters.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

constexpr size_t longSize = 300 * 1024;

size_t pieceSize(unsigned value, bool longText)
{
    if (value < 32768 && !longText)
        return value % 200 + 1;
    return blockSize - value % 1000;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < foldCaseSize + 1)
        return 0;
    const FoldCase c = readFoldCase(data);
    const bool longText = (c.flags & 16) != 0;
    const size_t count = data[foldCaseSize] % 4 + 1;
    size_t at = foldCaseSize + 1;
    if (size < at + 2 * count)
        return 0;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < count; i++, at += 2)
        sizes.push_back(pieceSize(data[at] | static_cast<unsigned>(data[at + 1]) << 8, longText));
    std::string text(reinterpret_cast<const char *>(data + at), size - at);
    if (longText && !text.empty()) {
        const std::string piece = text;
        while (text.size() < longSize)
            text += piece;
    }
    checkBeside(text, c, sizes);
    return 0;
}
