// fillRandom.cpp: pseudorandom bytes that never fail to arrive.
#include "floodout/fillRandom.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

// Works in pieces of at most INT_MAX bytes because RAND_bytes takes its length as an int; after a
// failure, arc4random_buf refills from the start of that piece.
void fillRandom(void *buf, size_t size)
{
    auto *at = static_cast<unsigned char *>(buf);
    while (size > 0) {
        int piece = static_cast<int>(std::min<size_t>(size, INT_MAX));
        if (RAND_bytes(at, piece) != 1) {
            arc4random_buf(at, size);
            return;
        }
        at += piece;
        size -= static_cast<size_t>(piece);
    }
}
