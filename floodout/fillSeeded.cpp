// fillSeeded.cpp: the AES-256-CTR key stream of a seed.
#include "floodout/fillSeeded.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

// The cipher's state, kept for the whole run; the counter carries on from
// one call to the next, partial blocks included.
static EVP_CIPHER_CTX *context;
static bool seeded; // a stream was started, and its cipher set up

// Zero bytes to encrypt: the key stream itself comes out. Fed 16 KiB at a
// time, as fast as larger pieces and a quarter of the size in the program.
static const unsigned char zeros[16384] = {};

int seedRandom(const char *seed)
{
    unsigned char key[32];
    const unsigned char counter[16] = {};
    unsigned int keyLength = 0;
    seeded = false;
    if (EVP_Digest(seed, std::strlen(seed), key, &keyLength, EVP_sha256(), nullptr) != 1 ||
        keyLength != sizeof key)
        return -1;
    if (context == nullptr && (context = EVP_CIPHER_CTX_new()) == nullptr)
        return -1;
    if (EVP_EncryptInit_ex(context, EVP_aes_256_ctr(), nullptr, key, counter) != 1)
        return -1;
    seeded = true;
    return 0;
}

int fillSeeded(void *buf, size_t size)
{
    if (!seeded)
        return -1;
    auto *at = static_cast<unsigned char *>(buf);
    while (size > 0) {
        int piece = static_cast<int>(std::min(size, sizeof zeros));
        int done = 0;
        if (EVP_EncryptUpdate(context, at, &done, zeros, piece) != 1 || done != piece)
            return -1;
        at += piece;
        size -= static_cast<size_t>(piece);
    }
    return 0;
}
