// Diagnostics and program identity shared by every program.
#pragma once

#include <cstdarg>
#include <cstdio>

// The program's name as its messages show it; set once at start-up.
extern char *progName;

// The error module's own identification string.
extern char RCS_ID[];

// Parses an expanded "$Id: ... $" text in place and points name, version
// and date (any of which may be null) into it. Returns 0, or -1 with every
// given out-pointer set to "(null)".
int getNameVersionAndDate(char *idString, char **name, char **version, char **date);

// Writes "progName: message[: strerror(errnum)]\n" to standard error after
// flushing standard output; ends the program when status is not 0.
void error(int status, int errnum, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Writes "progName: message\n" to stream after flushing standard output, so
// that a program's own output comes first; nothing when format is null or
// empty. For the programs' usage printers.
void writeMessage(FILE *stream, const char *format, va_list args);
