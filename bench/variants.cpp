// variants: runs one entry of a tool's variant table on a file, so that the
// benchmark scripts can time the entries against each other.
//
//   variants spacefold NAME SPACING FILE [-l] [-T]
//                                          writes FILE converted to standard output;
//                                          -l converts only the indentation, -T
//                                          keeps tabs as tab stops
//   variants spacefold-beside NAME SPACING FILE
//                                          times the conversion of FILE's first
//                                          64 KiB to 8 MiB, on one thread and
//                                          on two, and prints the medians
//   variants popscan NAME FILE             prints the set bits of FILE
//   variants spacefold|popscan             lists the entries this processor runs
#include "popscan/count.h"
#include "spacefold/fold.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>
#include <unistd.h>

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
static int timeBeside(const FoldVariant &v, int spacing, const char *name);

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
    if (argc == 5 && std::strcmp(argv[1], "spacefold-beside") == 0)
        return timeBeside(entry(foldVariants(), argv[2]), std::atoi(argv[3]), argv[4]);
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
                         "       variants spacefold-beside NAME SPACING FILE\n"
                         "       variants popscan NAME FILE\n"
                         "       variants spacefold|popscan\n");
    return 2;
}

// Microseconds of one conversion of the regular file name to /dev/null,
// the median of many.
template <typename Fold>
static double medianMicroseconds(const char *name, Fold fold)
{
    std::vector<double> times;
    for (int round = 0; round < 41; round++) {
        FILE *in = openInput(name);
        FILE *out = std::fopen("/dev/null", "w");
        const auto start = std::chrono::steady_clock::now();
        fold(in, out);
        const auto end = std::chrono::steady_clock::now();
        std::fclose(out);
        std::fclose(in);
        times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

// The break-even size of the conversion on two threads: FILE's first
// 64 KiB, 128 KiB and so on up to 8 MiB, each in a regular file of its
// own, converted on one thread and on two.
static int timeBeside(const FoldVariant &v, int spacing, const char *name)
{
    FILE *in = openInput(name);
    std::string all(8 << 20, '\0');
    all.resize(std::fread(all.data(), 1, all.size(), in));
    std::fclose(in);
    const std::vector<size_t> blocks = {128 * 1024};
    char piece[] = "/tmp/variants-pieceXXXXXX";
    const int fd = mkstemp(piece);
    if (fd < 0) {
        std::perror("mkstemp");
        return 1;
    }
    close(fd);
    std::printf("| size (KiB) | one thread (us) | two threads (us) | two / one |\n"
                "|---:|---:|---:|---:|\n");
    for (size_t size = 64 * 1024; size <= all.size(); size *= 2) {
        FILE *file = std::fopen(piece, "w");
        std::fwrite(all.data(), 1, size, file);
        std::fclose(file);
        const double one =
            medianMicroseconds(piece, [&](FILE *i, FILE *o) { return v.fold(i, spacing, o, {}); });
        const double beside = medianMicroseconds(
            piece, [&](FILE *i, FILE *o) { return v.foldBeside(i, spacing, o, {}, blocks); });
        std::printf("| %zu | %.0f | %.0f | %.2f |\n", size / 1024, one, beside, beside / one);
    }
    std::remove(piece);
    return 0;
}
