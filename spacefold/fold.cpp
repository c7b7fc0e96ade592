// fold.cpp: spacefold() and what it chooses from: the table of converters,
// and the block loop that runs each of them. The converters themselves are
// in foldRuns.cpp and foldWindows.cpp, the plain model in foldPlain.cpp.
#include "spacefold/fold.h"

#include "common/lastSupported.h"
#include "spacefold/foldConverters.h"

#include <cerrno>
#include <unistd.h>

namespace
{

// The buffers live for the run; the conversion is not reentrant anyway,
// since it works on caller-owned stdio streams. The input block starts 64
// bytes in, so that the byte before it stays readable (see Block).
alignas(64) unsigned char inBuffer[64 + blockSize + slack];
unsigned char *const inBlock = inBuffer + 64;
alignas(64) char outBlock[outSize];

// Reads, converts and writes a block at a time with one converter, until
// the input ends or a tab stops it; returns spacefold()'s results.
int foldBlocks(FILE *in, int spacing, FILE *out, BlockConverter convert)
{
    State state{0, 0, false};
    size_t got;
    inBlock[-1] = '\n';
    while ((got = std::fread(inBlock, 1, blockSize, in)) > 0) {
        inBlock[got] = '\n';
        const Block block{inBlock, got, outBlock, out, static_cast<uint64_t>(spacing)};
        char *end = nullptr;
        const Outcome outcome = convert(state, block, &end);
        if (outcome == writeFailed)
            return 2;
        inBlock[-1] = inBlock[got - 1];
        const bool written = flush(out, outBlock, end);
        if (outcome == tabFound)
            return 1;
        if (!written || std::ferror(out))
            return 2;
    }

    // A read error ends the input like its end, but its spaces stay unwritten.
    const int savedErrno = errno;
    if (std::ferror(in) || std::ferror(out))
        return 2;
    if (state.pending != 0) {
        char *end = putRepeated(out, outBlock, outBlock, ' ', state.pending);
        if (end != nullptr)
            flush(out, outBlock, end);
    }
    errno = savedErrno;
    return std::ferror(out) ? 2 : 0;
}

// Each converter for the options, chosen once for the run.
template <BlockConverter (*converterFor)(FoldOptions)>
int foldWith(FILE *in, int spacing, FILE *out, FoldOptions options)
{
    return foldBlocks(in, spacing, out, converterFor(options));
}

#if defined(__x86_64__)
// The spacings that the window converter has no converter for go to the
// run converter.
int foldWindowsAvx2(FILE *in, int spacing, FILE *out, FoldOptions options)
{
    BlockConverter convert = windowsAvx2For(static_cast<uint64_t>(spacing), options);
    return foldBlocks(in, spacing, out, convert != nullptr ? convert : runsSse2For(options));
}
#endif

} // namespace

std::span<const FoldVariant> foldVariants()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    static const FoldVariant variants[] = {
        {"runs-portable", foldWith<runsPortableFor>, true},
        {"runs-sse2", foldWith<runsSse2For>, true},
        {"windows-avx2", foldWindowsAvx2, windowsAvx2Supported()},
    };
#else
    static const FoldVariant variants[] = {
        {"runs-portable", foldWith<runsPortableFor>, true},
    };
#endif
    return variants;
}

int spacefold(FILE *in, int spacing, FILE *out, FoldOptions options)
{
    // Typed lines come out as they are typed, one byte at a time: a block
    // would wait for a full block or the end of the input.
    if (isatty(fileno(in)) == 1)
        return spacefoldPlain(in, spacing, out, options);
    static const auto fastest = lastSupported(foldVariants()).fold;
    return fastest(in, spacing, out, options);
}
