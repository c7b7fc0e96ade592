// fuzzing.cpp: helpers shared by the fuzz targets.
#include "fuzz/fuzzing.h"

#include <cstdio>
#include <cstdlib>

// Aborts the process on a failed check, and cuts input bytes into strings at each NUL.
void require(bool ok, const char *what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz: our code and the model disagree: %s\n", what);
    std::abort();
}

std::vector<std::string> splitAtNul(const unsigned char *data, size_t size)
{
    // Starts with one empty piece so that back() is valid; n NULs give n + 1 pieces.
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0)
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[i]);
    }
    return pieces;
}
