// spacefold's check mode.
#pragma once

#include "spacefold/settings.h"
#include "spacefold/walk.h"

#include <vector>

// Converts each named file in memory, writing nothing anywhere, and lists on
// standard output those whose text would change, or with diff writes the
// unified diff of each one's text against its converted text (writeDiff). Returns the program's
// exit status: 0 when none would change, 1 when some would, 2 when some could not be checked (each
// told on standard error); the check goes on past every file.
// Walked files that are binary, or taken already (takenAlready), are passed
// over; unreadable directories of the walk make the status 2.
int checkFiles(const std::vector<Operand> &files, Walk *walk, const Conversion &conversion,
               bool diff);
