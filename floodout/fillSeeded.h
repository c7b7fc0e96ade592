// Reproducible pseudorandom bytes for test data: the same seed gives the
// same bytes on every machine. Not for secrets.
#pragma once

#include <cstddef>

// Starts the byte stream of seed: the key stream of AES-256 in counter mode
// with the SHA-256 digest of the seed's bytes (no terminator) as the key and
// sixteen zero bytes as the initial counter block, that is, the encryption
// of zero bytes. A later call starts over. Returns 0, or -1 when libcrypto
// cannot set the cipher up.
int seedRandom(const char *seed);

// Fills size bytes at buf with the next bytes of the stream, which runs on
// across calls whatever their sizes. Returns 0, or -1 when no stream was
// started or libcrypto fails.
int fillSeeded(void *buf, size_t size);
