// error.cpp: the shared reporter and the identification string parser.
#include "common/error.h"

#include "buildinfo.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Splits identification text into its fields and prints messages under the program's name. The
// parser cuts the caller's string in place, so its results point into that string, or at nullText
// on failure. Both message writers flush standard output first and show nullText while progName is
// null; only error can end the program.
char RCS_ID[] = "$Id: error.cpp,v 1.15 2016-02-01 15:42:14-05 " BUILD_LOGIN " Exp $";

char *progName;

static char nullText[] = "(null)";

static int fail(char **name, char **version, char **date)
{
    if (name)
        *name = nullText;
    if (version)
        *version = nullText;
    if (date)
        *date = nullText;
    return -1;
}

int getNameVersionAndDate(char *idString, char **name, char **version, char **date)
{
    if (idString == nullptr)
        return fail(name, version, date);

    char *field[4];
    // strtok writes terminators into idString, so it must be writable; a run of blanks counts as
    // one.
    field[0] = std::strtok(idString, " ");
    for (int i = 1; i < 4 && field[i - 1] != nullptr; i++)
        field[i] = std::strtok(nullptr, " ");
    // The loop stops at the first missing field, and this test stops there too, so the unset
    // entries after it are not read.
    if (field[0] == nullptr || field[1] == nullptr || field[2] == nullptr || field[3] == nullptr)
        return fail(name, version, date);

    // A backslash wins over a slash: names written on either kind of system.
    char *base = field[1];
    if (char *bs = std::strrchr(base, '\\'))
        base = bs + 1;
    else if (char *slash = std::strrchr(base, '/'))
        base = slash + 1;
    // Cutting at the last dot turns spacefold.cpp,v into spacefold.
    if (char *dot = std::strrchr(base, '.'))
        *dot = '\0';

    for (char *p = field[3]; *p; p++)
        if (*p == '/')
            *p = '-';

    if (name)
        *name = base;
    if (version)
        *version = field[2];
    if (date)
        *date = field[3];
    return 0;
}

void error(int status, int errnum, const char *format, ...)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", progName ? progName : nullText);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    if (errnum != 0)
        std::fprintf(stderr, ": %s", std::strerror(errnum));
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (status != 0)
        std::exit(status);
}

void writeMessage(FILE *stream, const char *format, va_list args)
{
    if (format == nullptr || *format == '\0')
        return;
    std::fflush(stdout);
    std::fprintf(stream, "%s: ", progName ? progName : nullText);
    std::vfprintf(stream, format, args);
    std::fputc('\n', stream);
}
