// spacefold's in-place mode.
#pragma once

#include "spacefold/settings.h"
#include "spacefold/walk.h"

#include <vector>

// Converts each file in place, at its own settings with --editorconfig (a
// file whose indentation is spaces by them is left as it is), the walked
// ones passed over when binary or taken already (takenAlready);
// unreadable directories of the walk count as files not converted. Returns
// the program's exit status.
int convertInPlace(const std::vector<Operand> &files, Walk *walk, const Conversion &conversion,
                   bool preserveDates, bool verbose);
