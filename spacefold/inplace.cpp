// inplace.cpp: converting named files in place.
#include "spacefold/inplace.h"

#include "common/error.h"
#include "replace/joinPath.h"
#include "spacefold/fold.h"
#include "spacefold/usage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

static void abortReplacement();
static bool failsTheRun(const char *message);
static void reportRefusal(const char *name, const char *message, int *notConverted);

int convertInPlace(char *names[], int count, int spacing, bool preserveDates, bool verbose)
{
    int converted = 0, notConverted = 0, status = 0;
    for (int i = 0; i < count; i++) {
        const char *name = names[i];
        if (verbose)
            std::printf("Processing \"%s\"\n", name);

        FILE *out = nullptr;
        const char *message = replaceFile(name, "w", preserveDates ? 1 : 0, &out);
        if (message != nullptr) {
            reportRefusal(name, message, &notConverted);
            continue;
        }
        FILE *in = replaceFileInput();
        if (in == nullptr) {
            int openErrno = errno;
            abortReplacement();
            error(0, openErrno, "Cannot open file \"%s\" for input", name);
            std::fprintf(stderr, "Try \"%s -h\" for help.\n", progName);
            notConverted++;
            continue;
        }

        switch (spacefold(in, spacing, out)) {
        case 0:
            message = replaceFile(nullptr, nullptr, 0, nullptr);
            if (message == nullptr) {
                converted++;
                break;
            }
            if (failsTheRun(message))
                status = 1;
            reportRefusal(name, message, &notConverted);
            break;
        case 2:
            error(0, errno,
                  std::ferror(in) ? "\"%s\": error reading input file"
                                  : "\"%s\": error writing to temporary file",
                  name);
            abortReplacement();
            return 1;
        case 1:
            abortReplacement();
            usage(stderr, "Exiting: A TAB character was encountered while reading \"%s\".\n", name);
        default:
            abortReplacement();
            error(1, 0, "Internal error in file \"%s\" at line no. %d.", __FILE_NAME__, __LINE__);
        }
    }

    std::fprintf(stderr, "%d file%s converted.\n", converted, converted == 1 ? " was" : "s were");
    if (notConverted != 0)
        std::fprintf(stderr, "%d file%s not converted.\n", notConverted,
                     notConverted == 1 ? " was" : "s were");
    closeStandardOutput(); // the -V lines
    return status;
}

// Drops the open replacement, if any, and its temporary file.
static void abortReplacement()
{
    replaceFile(replaceFileAbortFlag, nullptr, 0, nullptr);
}

// A failed read, write or sync, a file left cut short, or one that someone
// else changed and that therefore kept their version, fails the run;
// refusals (someone else's file, times not set back) do not.
static bool failsTheRun(const char *message)
{
    int number = getRFErrorNumber(message);
    return replaceFileDamagedOriginal() || number == 9 || number == 10 || number == 11;
}

// Reports a refused start or a failed finish and goes on with the next name.
static void reportRefusal(const char *name, const char *message, int *notConverted)
{
    const char *text = getRFErrorString(message);
    if (std::strcmp(text, "directory") == 0) {
        std::fprintf(stderr, "\"%s\": directory skipped\n", name);
    } else {
        std::fprintf(stderr, "%s: \"%s\": %s\n", progName, name, text);
        ++*notConverted;
    }
    abortReplacement();
}
