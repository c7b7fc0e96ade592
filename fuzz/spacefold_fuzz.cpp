// The block converter in every variant this processor runs against the plain model.
//
// Input: a flags byte, a spacing byte, two bytes of k (little-endian), then
// the text.
//   flags & 3: 1 = reads fail after k bytes, 2 = writes fail after k bytes,
//              0 or 3 = neither;
//   flags & 12 == 4: "long": the text is repeated to 300 KiB, so that its
//              runs and quoted lines cross 64-byte windows and 128 KiB
//              blocks (k then counts in 8-byte steps). One flags value in
//              four, since long runs are slow. With flags & 16 as well,
//              the text's last byte comes once after the repeats (a tab
//              after a run of spaces that crosses blocks, say).
//   spacing: 1 to 16, or one of a few large ones, by the byte's value.
#include "fuzz/fuzzing.h"
#include "spacefold/fold.h"

#include <climits>
#include <cstdint>
#include <string>

namespace
{

constexpr int largeSpacings[] = {64, 100000, 1 << 30, INT_MAX};
constexpr size_t longSize = 300 * 1024;

struct Run {
    int result;
    std::string out;
};

enum Failure { none, readFails, writeFails };

Run convert(int (*fold)(FILE *, int, FILE *), const std::string &text, int spacing, Failure failure,
            size_t k)
{
    Source source{reinterpret_cast<const unsigned char *>(text.data()), text.size()};
    Sink sink;
    if (failure == readFails)
        source.failAt = k;
    if (failure == writeFails)
        sink.room = k;
    FILE *in = openSource(source);
    FILE *out = openSink(sink, failure == writeFails);
    int result = fold(in, spacing, out);
    std::fflush(out);
    std::fclose(out);
    std::fclose(in);
    return {result, sink.bytes};
}

bool hasTab(const std::string &text)
{
    return text.find('\t') != std::string::npos;
}

void compare(const std::string &text, int spacing, Failure failure, size_t k)
{
    const Run want = convert(spacefoldPlain, text, spacing, failure, k);
    const Run full = failure == writeFails ? convert(spacefoldPlain, text, spacing, none, 0) : want;
    // Does any write fail? Only when the model's whole output is longer.
    const bool outputFails = failure == writeFails && full.out.size() > k;
    if (outputFails) {
        require(want.out == full.out.substr(0, k), "model output before the failed write");
        require(want.result == 2 || (want.result == 1 && hasTab(text)),
                "model result after a failed write");
    }
    for (const FoldVariant &v : foldVariants()) {
        if (!v.supported)
            continue;
        const Run got = convert(v.fold, text, spacing, failure, k);
        if (!outputFails) {
            require(got.result == want.result, "result");
            require(got.out == want.out, "output");
            continue;
        }
        // A failed write gives 2, unless a tab comes before anything looks
        // at the stream's error indicator: then which of 1 and 2 depends on
        // when the bytes were written, a block or a byte at a time.
        require(got.result == 2 || (got.result == 1 && hasTab(text)),
                "result after a failed write");
        require(got.out.size() <= full.out.size() &&
                    full.out.compare(0, got.out.size(), got.out) == 0,
                "output before a failed write is a prefix of the whole output");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const unsigned flags = data[0];
    const int spacing = data[1] < 16 ? data[1] + 1 : largeSpacings[data[1] % 4];
    size_t k = data[2] | static_cast<size_t>(data[3]) << 8;
    std::string text(reinterpret_cast<const char *>(data + 4), size - 4);
    if ((flags & 12) == 4 && !text.empty()) {
        std::string tail;
        if (flags & 16 && text.size() >= 2) {
            tail = text.back();
            text.pop_back();
        }
        std::string piece = text;
        while (text.size() < longSize)
            text += piece;
        text += tail;
        k *= 8;
    }
    Failure failure = (flags & 3) == 1 ? readFails : (flags & 3) == 2 ? writeFails : none;
    compare(text, spacing, failure, k);
    return 0;
}
