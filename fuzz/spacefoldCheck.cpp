// spacefoldCheck.cpp: the check that both spacefold fuzz targets run.
#include "fuzz/spacefoldCheck.h"

#include "fuzz/fuzzing.h"
#include "testing/models.h"
#include "testing/streams.h"
#include "spacefold/fold.h"

#include <climits>
#include <functional>

namespace
{

constexpr int largeSpacings[] = {64, 100000, 1 << 30, INT_MAX};

struct Run {
    int result;
    std::string out;
};

Run convert(const Conversion &fold, const std::string &text, const FoldCase &c)
{
    Source source{reinterpret_cast<const unsigned char *>(text.data()), text.size()};
    Sink sink;
    if (c.failure == readFails)
        source.failAt = c.k;
    if (c.failure == writeFails)
        sink.room = c.k;
    FILE *in = openSource(source);
    FILE *out = openSink(sink, c.failure == writeFails);
    int result = fold(in, c.spacing, out, c.options);
    std::fflush(out);
    std::fclose(out);
    std::fclose(in);
    return {result, sink.bytes};
}

// Whether a tab may stop the conversion: one is there, and not kept.
bool hasTab(const std::string &text, const FoldCase &c)
{
    return !c.options.tabs && text.find('\t') != std::string::npos;
}

} // namespace

FoldCase readFoldCase(const uint8_t *data)
{
    const unsigned flags = data[0];
    return {
        .flags = flags,
        .spacing = data[1] < 16 ? data[1] + 1 : largeSpacings[data[1] % 4],
        .failure = (flags & 3) == 1   ? readFails
                   : (flags & 3) == 2 ? writeFails
                                      : none,
        .k = data[2] | static_cast<size_t>(data[3]) << 8,
        .options = {.leading = (flags & 32) != 0, .tabs = (flags & 64) != 0},
    };
}

void checkConverters(const std::string &text, const FoldCase &c)
{
    checkAgainstModel(text, c, [](const FoldVariant &v) { return v.fold; });
}

void checkBeside(const std::string &text, const FoldCase &c, std::span<const size_t> sizes)
{
    checkAgainstModel(text, c, [sizes](const FoldVariant &v) {
        return [&v, sizes](FILE *in, int spacing, FILE *out, FoldOptions options) {
            return v.foldBeside(in, spacing, out, options, sizes);
        };
    });
}

void checkAgainstModel(const std::string &text, const FoldCase &c,
                       const std::function<Conversion(const FoldVariant &)> &conversionOf)
{
    const Run want = convert(spacefoldPlain, text, c);
    const Run full = c.failure == writeFails ? convert(spacefoldPlain, text,
                                                       {.spacing = c.spacing, .options = c.options})
                                             : want;
    // The model itself against what the rules promise: its output shows as
    // its input did, and with leading only the indentation changes. On short
    // texts in small spacings, where expanding the tabs is cheap.
    if (c.failure == none && want.result == 0 && c.spacing <= 16 && text.size() <= 4096) {
        require(expandTabs(want.out, c.spacing) == expandTabs(text, c.spacing),
                "model output shows as its input");
        require(!c.options.leading || pastIndentation(want.out) == pastIndentation(text),
                "model output past the indentation");
    }
    // Does any write fail? Only when the model's whole output is longer.
    const bool outputFails = c.failure == writeFails && full.out.size() > c.k;
    if (outputFails) {
        require(want.out == full.out.substr(0, c.k), "model output before the failed write");
        require(want.result == 2 || (want.result == 1 && hasTab(text, c)),
                "model result after a failed write");
    }
    for (const FoldVariant &v : foldVariants()) {
        if (!v.supported)
            continue;
        const Run got = convert(conversionOf(v), text, c);
        if (!outputFails) {
            require(got.result == want.result, "result");
            require(got.out == want.out, "output");
            continue;
        }
        // A failed write gives 2, unless a tab comes before anything looks
        // at the stream's error indicator: then which of 1 and 2 depends on
        // when the bytes were written, a block or a byte at a time.
        require(got.result == 2 || (got.result == 1 && hasTab(text, c)),
                "result after a failed write");
        require(got.out.size() <= full.out.size() &&
                    full.out.compare(0, got.out.size(), got.out) == 0,
                "output before a failed write is a prefix of the whole output");
    }
}
