// spacefold's in-place mode.
#pragma once

// Converts each named file in place; returns the program's exit status.
int convertInPlace(char *names[], int count, int spacing, bool preserveDates, bool verbose);
