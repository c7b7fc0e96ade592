// fillSeeded.cpp: the AES-256-CTR key stream of a seed, run on or made at
// any offset, and the offset that 16 bytes of it were made at.
#include "floodout/fillSeeded.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

// The cipher's state, kept for the whole run; the counter carries on from
// one call to the next, partial blocks included.
static EVP_CIPHER_CTX *context;
// The same key in contexts of their own, so that looking back at other
// offsets never moves the running stream: counter mode started anew at an
// offset, and single blocks decrypted.
static EVP_CIPHER_CTX *atContext;
static EVP_CIPHER_CTX *indexContext;
static bool seeded; // a stream was started, and its ciphers set up

// Zero bytes to encrypt: the key stream itself comes out. Fed 16 KiB at a
// time, as fast as larger pieces and a quarter of the size in the program.
static const unsigned char zeros[16384] = {};

// Sets *c up with cipher and key for encryption (encrypt 1) or decryption
// (0), making the context on first use.
static bool keyContext(EVP_CIPHER_CTX **c, const EVP_CIPHER *cipher, const unsigned char *key,
                       int encrypt)
{
    const unsigned char counter[16] = {};
    if (*c == nullptr && (*c = EVP_CIPHER_CTX_new()) == nullptr)
        return false;
    return EVP_CipherInit_ex(*c, cipher, nullptr, key, counter, encrypt) == 1;
}

int seedRandom(const char *seed)
{
    unsigned char key[32];
    unsigned int keyLength = 0;
    seeded = false;
    if (EVP_Digest(seed, std::strlen(seed), key, &keyLength, EVP_sha256(), nullptr) != 1 ||
        keyLength != sizeof key)
        return -1;
    if (!keyContext(&context, EVP_aes_256_ctr(), key, 1) ||
        !keyContext(&atContext, EVP_aes_256_ctr(), key, 1) ||
        !keyContext(&indexContext, EVP_aes_256_ecb(), key, 0) ||
        EVP_CIPHER_CTX_set_padding(indexContext, 0) != 1)
        return -1;
    seeded = true;
    return 0;
}

// The next size bytes of the key stream of c.
static int keyStream(EVP_CIPHER_CTX *c, unsigned char *at, size_t size)
{
    while (size > 0) {
        int piece = static_cast<int>(std::min(size, sizeof zeros));
        int done = 0;
        if (EVP_EncryptUpdate(c, at, &done, zeros, piece) != 1 || done != piece)
            return -1;
        at += piece;
        size -= static_cast<size_t>(piece);
    }
    return 0;
}

int fillSeeded(void *buf, size_t size)
{
    if (!seeded)
        return -1;
    return keyStream(context, static_cast<unsigned char *>(buf), size);
}

// Starts c's stream anew at byte offset: the counter block of offset,
// big-endian (a new counter block alone restarts the stream and keeps the
// key set up), then the bytes of that block before offset passed over.
static int startAt(EVP_CIPHER_CTX *c, uint64_t offset)
{
    uint64_t block = offset / 16;
    unsigned char counter[16] = {};
    for (int i = 15; i >= 8; i--, block >>= 8)
        counter[i] = static_cast<unsigned char>(block);
    unsigned char skipped[16];
    if (EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, counter) != 1 ||
        keyStream(c, skipped, offset % 16) != 0)
        return -1;
    return 0;
}

int fillSeededAt(void *buf, size_t size, uint64_t offset)
{
    if (!seeded || startAt(atContext, offset) != 0)
        return -1;
    return keyStream(atContext, static_cast<unsigned char *>(buf), size);
}

int seekSeeded(uint64_t offset)
{
    return seeded ? startAt(context, offset) : -1;
}

int seededIndexOf(const void *block16, uint64_t *index)
{
    unsigned char counter[16];
    int done = 0;
    if (!seeded ||
        EVP_DecryptUpdate(indexContext, counter, &done, static_cast<const unsigned char *>(block16),
                          sizeof counter) != 1 ||
        done != sizeof counter)
        return -1;
    uint64_t high = 0, low = 0;
    for (int i = 0; i < 8; i++) {
        high = high << 8 | counter[i];
        low = low << 8 | counter[8 + i];
    }
    if (high != 0)
        return -1;
    *index = low;
    return 0;
}
