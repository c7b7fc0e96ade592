// spacefold's converters against the plain model on long texts: the text
// is repeated to 300 KiB, so that its runs of spaces and its quoted lines
// cross 64-byte windows and 128 KiB blocks, and pending spaces of any
// spacing build up; in every combination of the options. Slow (a few dozen
// inputs a second); spacefold_fuzz takes short texts many times faster.
//
// Input: a case (flags, spacing and k; see spacefoldCheck.h), then the text.
// k counts in 8-byte steps here. With flags & 16, the text's last byte comes
// once after the repeats (a tab after a run of spaces that crosses blocks,
// say).
#include "fuzz/spacefoldCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{

constexpr size_t longSize = 300 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size <= foldCaseSize)
        return 0;
    FoldCase c = readFoldCase(data);
    c.k *= 8;
    std::string piece(reinterpret_cast<const char *>(data + foldCaseSize), size - foldCaseSize);
    std::string tail;
    if (c.flags & 16 && piece.size() >= 2) {
        tail = piece.back();
        piece.pop_back();
    }
    std::string text = piece;
    while (text.size() < longSize)
        text += piece;
    text += tail;
    checkConverters(text, c);
    return 0;
}
