// Cryptographic-quality pseudorandom bytes for the output buffer.
#pragma once

#include <cstddef>

// Fills size bytes at buf. Cannot fail: the fast generator of libcrypto is
// used, and should it ever report a failure the C library's arc4random_buf
// fills the rest.
void fillRandom(void *buf, size_t size);
