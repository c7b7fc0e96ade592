// spacefold's in-place mode.
#pragma once

#include "spacefold/fold.h"
#include "spacefold/walk.h"

#include <vector>

// Converts each file in place, the walked ones passed over when binary;
// unreadable directories of the walk count as files not converted. Returns
// the program's exit status.
int convertInPlace(const std::vector<Operand> &files, int unreadable, int spacing,
                   FoldOptions options, bool preserveDates, bool verbose);
