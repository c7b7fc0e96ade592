// spacefold's in-place mode and the help printer it shares with main.
#pragma once

#include <cstdio>

// Prints "progName: message" when format is given, then the help text, to
// stream; ends the program with 1 for standard error, else 0.
[[noreturn]] void usage(FILE *stream, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Closes standard output; a failure to write it ends the program with
// status 1.
void closeStandardOutput();

// Converts each named file in place; returns the program's exit status.
int convertInPlace(char *names[], int count, int spacing, bool preserveDates, bool verbose);
