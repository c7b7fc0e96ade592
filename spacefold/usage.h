// spacefold's help printer, its refusals and the close of standard output,
// used by every mode.
#pragma once

#include <cstdio>
#include <string>

// The tab spacing when neither -n nor SPACEFOLD_SPACING gives one; the help
// names it.
inline constexpr int defaultSpacing = 4;

// Prints "progName: message" when format is given, then the help text, to
// stream; ends the program with the usage status for standard error, else 0
// once standard output is closed.
[[noreturn]] void usage(FILE *stream, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Prints "progName: message" on standard error, without the help text, and
// ends the program with the usage status.
[[noreturn]] void refuse(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Sets the usage status: 1 until a mode sets another (--check, whose 1 tells
// of files that would change).
void setUsageStatus(int status);

// Why a name of the replacement library's own files (replaceOwnName) is not
// converted, checked or written.
std::string ownNameRefusal();

// Closes standard output; a failure to write it ends the program with
// status (1 unless a check says otherwise).
void closeStandardOutput(int status = 1);
