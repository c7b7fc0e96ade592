// spacefold's converters against the plain model on short texts, fast
// enough for thousands of inputs a second: every converter this processor
// runs, in every combination of the options, with reads or writes that fail
// on cue; and the model's own output against what the options promise. The
// texts cross 64-byte windows; spacefold_long_fuzz takes runs and lines
// across 128 KiB blocks.
//
// Input: a case (flags, spacing and k; see spacefoldCheck.h), then the text.
#include "fuzz/spacefoldCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < foldCaseSize)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + foldCaseSize),
                           size - foldCaseSize);
    checkConverters(text, readFoldCase(data));
    return 0;
}
