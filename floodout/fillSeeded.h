// Reproducible pseudorandom bytes for test data: the same seed gives the
// same bytes on every machine. Not for secrets.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Fills size bytes at buf with the bytes of the stream from byte offset
// offset on, without moving the stream that fillSeeded runs on. Returns 0,
// or -1 when no stream was started or libcrypto fails.
int fillSeededAt(void *buf, size_t size, uint64_t offset);

// Moves the stream that fillSeeded runs on to byte offset, as if offset
// bytes had been made since seedRandom. Returns 0, or -1 when no stream was
// started or libcrypto fails.
int seekSeeded(uint64_t offset);

// Tells where 16 bytes of the stream were made: byte offset k of the stream
// is byte k % 16 of the encryption of the counter block k / 16, so the
// decryption of 16 bytes made at a multiple of 16 gives back that block,
// whose high 64 bits are zero for any stream shorter than 2^68 bytes.
// Returns 0 with *index set to the counter (the bytes stand at offset
// *index * 16), or -1 when the bytes are not the stream's at a multiple of
// 16 (a false match has a chance of 2^-64), no stream was started or
// libcrypto fails.
int seededIndexOf(const void *block16, uint64_t *index);
