// The floor for popscan: read a file in 32 KiB blocks with fread and do
// nothing else.
#include <cstdio>

int main(int argc, char *argv[])
{
    static char block[32768];
    FILE *f = argc > 1 ? std::fopen(argv[1], "r") : nullptr;
    if (f == nullptr)
        return 1;
    std::setvbuf(f, nullptr, _IOFBF, sizeof block);
    unsigned long long total = 0;
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        total += n;
    std::printf("%llu\n", total);
    return std::ferror(f) ? 1 : 0;
}
