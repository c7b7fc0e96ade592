// spacefold's help printer and the close of standard output, used by both
// modes.
#pragma once

#include <cstdio>

// The tab spacing when neither -n nor SPACEFOLD_SPACING gives one; the help
// names it.
inline constexpr int defaultSpacing = 4;

// Prints "progName: message" when format is given, then the help text, to
// stream; ends the program with 1 for standard error, else 0 once standard
// output is closed.
[[noreturn]] void usage(FILE *stream, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Closes standard output; a failure to write it ends the program with
// status 1.
void closeStandardOutput();
