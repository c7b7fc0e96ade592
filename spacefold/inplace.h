// spacefold's in-place mode.
#pragma once

#include "spacefold/fold.h"

// Converts each named file in place; returns the program's exit status.
int convertInPlace(char *names[], int count, int spacing, FoldOptions options, bool preserveDates,
                   bool verbose);
