// finish.h: finishing the replacements of a batch together. Internal to
// the library.
#pragma once

#include "replace/replacement.h"

// Finishes the replacements batch[0..n), all started: each ends, and its
// outcome is in its result and damaged.
void finishAll(Replacement **batch, int n);
