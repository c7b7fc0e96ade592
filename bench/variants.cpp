// variants: runs one entry of a tool's variant table on a file, so that the
// benchmark scripts can time the entries against each other.
//
//   variants spacefold NAME SPACING FILE [-l] [-T]
//                                          writes FILE converted to standard output;
//                                          -l converts only the indentation, -T
//                                          keeps tabs as tab stops
//   variants popscan NAME FILE             prints the set bits of FILE
//   variants spacefold|popscan             lists the entries this processor runs
#include "popscan/count.h"
#include "spacefold/fold.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

template <typename Variant>
static const Variant &entry(std::span<const Variant> variants, const char *name)
{
    for (const Variant &v : variants) {
        if (std::strcmp(v.name, name) != 0)
            continue;
        if (!v.supported) {
            std::fprintf(stderr, "variants: this processor does not run %s\n", name);
            std::exit(1);
        }
        return v;
    }
    std::fprintf(stderr, "variants: no entry named %s\n", name);
    std::exit(1);
}

template <typename Variant>
static int list(std::span<const Variant> variants)
{
    for (const Variant &v : variants)
        if (v.supported)
            std::printf("%s\n", v.name);
    return 0;
}

static int usage();

static FILE *openInput(const char *name)
{
    FILE *in = std::fopen(name, "r");
    if (in == nullptr) {
        std::perror(name);
        std::exit(1);
    }
    return in;
}

int main(int argc, char *argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "spacefold") == 0)
        return list(foldVariants());
    if (argc == 2 && std::strcmp(argv[1], "popscan") == 0)
        return list(countVariants());
    if (argc >= 5 && std::strcmp(argv[1], "spacefold") == 0) {
        FoldOptions options;
        for (int i = 5; i < argc; i++) {
            if (std::strcmp(argv[i], "-l") == 0)
                options.leading = true;
            else if (std::strcmp(argv[i], "-T") == 0)
                options.tabs = true;
            else
                return usage();
        }
        const FoldVariant &v = entry(foldVariants(), argv[2]);
        FILE *in = openInput(argv[4]);
        int result = v.fold(in, std::atoi(argv[3]), stdout, options);
        return result == 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "popscan") == 0) {
        const CountVariant &v = entry(countVariants(), argv[2]);
        FILE *in = openInput(argv[3]);
        std::setvbuf(in, nullptr, _IOFBF, countBlockSize);
        BitCount count = countBitsWith(in, v.count);
        std::printf("%llu\n", static_cast<unsigned long long>(count.oneBits));
        return std::ferror(in) ? 1 : 0;
    }
    return usage();
}

static int usage()
{
    std::fprintf(stderr, "usage: variants spacefold NAME SPACING FILE [-l] [-T]\n"
                         "       variants popscan NAME FILE\n"
                         "       variants spacefold|popscan\n");
    return 2;
}
