// The block converters' entry points that one converter hands to another;
// internal to spacefold_core.
#pragma once

#include <cstdio>

#if defined(__x86_64__)
// The run-at-a-time block converter, classifying with AVX2 (foldBlocks.cpp).
// Only for processors that run AVX2.
int foldBlocksAvx2(FILE *in, int spacing, FILE *out);

// The window-at-a-time converter that compacts each 64-byte window
// (foldVector.cpp); spacings it has no converter for go to foldBlocksAvx2().
// Only for processors where compactSupported() says yes.
int foldCompactAvx2(FILE *in, int spacing, FILE *out);
bool compactSupported();
#endif
