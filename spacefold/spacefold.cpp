// spacefold.cpp: replace runs of spaces with tabs, as a filter or in place.
#include "common/error.h"
#include "spacefold/check.h"
#include "spacefold/fold.h"
#include "spacefold/inplace.h"
#include "spacefold/usage.h"
#include "replace/replace.h"

#include "buildinfo.h"
#include "compiledStamp.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

static char idString[] = "$Id: spacefold.cpp,v 2.18 2018-09-20 15:01:28-04 " BUILD_LOGIN " Exp $";
static char *version, *date;
static const char author[] = BUILD_AUTHOR;
static const char email[] = BUILD_EMAIL;

// "Compiled Mmm dd yyyy at hh:mm:ss UTC", from the build.
static const char compiledDateTime[] = COMPILED_DATE_TIME;

// Long options without a letter.
enum { recoverOption = 256 };

static const struct option longOptions[] = {
    {"tab-size", required_argument, nullptr, 'n'},
    {"in-place", no_argument, nullptr, 'i'},
    {"preserve-dates", no_argument, nullptr, 'p'},
    {"verbose", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {"recover", no_argument, nullptr, recoverOption},
    {"check", no_argument, nullptr, 'c'},
    {"leading", no_argument, nullptr, 'l'},
    {"tabs", no_argument, nullptr, 'T'},
    {nullptr, 0, nullptr, 0},
};

static int readSpacing(const char *text);
static void streamMode(int spacing, FoldOptions options, int operands, char *names[]);
static int recover();

int main(int argc, char *argv[])
{
    if (getNameVersionAndDate(idString, &progName, &version, &date) == -1) {
        std::fprintf(stderr,
                     "Internal error at line %d in file \"%s\":\n"
                     "Cannot get my program name, version or date.\n",
                     __LINE__, __FILE_NAME__);
        return 1;
    }

    int spacing = 0;
    bool inPlace = false, preserveDates = false, verbose = false, recovering = false;
    bool checking = false;
    FoldOptions options;
    int c;
    while ((c = getopt_long(argc, argv, "ipVn:hHvclT", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'c':
            checking = true;
            break;
        case 'l':
            options.leading = true;
            break;
        case 'T':
            options.tabs = true;
            break;
        case 'i':
            inPlace = true;
            break;
        case 'p':
            preserveDates = true;
            break;
        case 'V':
            verbose = true;
            break;
        case 'n':
            spacing = readSpacing(optarg);
            if (spacing <= 0)
                usage(stderr, "Incorrect or missing value for option -n.  Tab spacing must be 1 "
                              "or\ngreater.");
            break;
        case recoverOption:
            recovering = true;
            break;
        case 'v':
            std::printf("%s version %s (%s)\nby %s <%s>,\n%s.\n", progName, version, date, author,
                        email, compiledDateTime);
            closeStandardOutput();
            return 0;
        case 'h':
        case 'H':
            usage(stdout, nullptr);
        case '?':
            usage(stderr, nullptr);
        default:
            error(1, 0, "Internal error in file \"%s\" at line no. %d.\n", __FILE_NAME__, __LINE__);
        }
    }

    int operands = argc - optind;
    if (recovering && (operands != 0 || inPlace || preserveDates || verbose || spacing != 0)) {
        std::fprintf(stderr, "%s: option --recover takes no files and no other options.\n",
                     progName);
        return 1;
    }
    if (recovering)
        return recover();
    if (checking && (inPlace || preserveDates)) {
        std::fprintf(stderr, "%s: option --check cannot be used with option -i or -p.\n", progName);
        return 1;
    }
    if (checking && operands == 0)
        usage(stderr, "You must provide one or more file name(s) with option -c (--check).");
    if (operands >= 3 && !inPlace && !checking)
        usage(stderr, "Too many files given.  You must use option -i to convert files in-place.");
    if (operands == 0 && inPlace)
        usage(stderr, "You must provide one or more file name(s) with option -i (--in-place).");
    if (preserveDates && !inPlace) {
        std::fprintf(stderr, "%s: option -p can be used only with option -i.\n", progName);
        return 1;
    }
    if (verbose && !inPlace) {
        std::fprintf(stderr, "%s: option -V can be used only with option -i.\n", progName);
        return 1;
    }

    if (spacing == 0) {
        spacing = defaultSpacing;
        const char *env = std::getenv("SPACEFOLD_SPACING");
        if (env != nullptr && *env != '\0') {
            spacing = readSpacing(env);
            if (spacing <= 0)
                usage(stderr,
                      "Cannot set tab spacing to %d.  It must be a whole number, 1 or greater.\n",
                      spacing);
        }
    }

    if (checking)
        return checkFiles(argv + optind, operands, spacing, options);
    if (inPlace)
        return convertInPlace(argv + optind, operands, spacing, options, preserveDates, verbose);
    streamMode(spacing, options, operands, argv + optind);
    return 0;
}

// Puts back the files of in-place runs in this directory that a crash cut
// off, and tells of each one restored or left for the user.
static int recover()
{
    int count = replaceRecover();
    if (count < 0)
        error(1, errno, "Cannot read the current directory");
    int restored = 0, status = 0;
    for (int i = 0; i < count; i++) {
        int outcome;
        const char *message;
        const char *name = replaceRecoverResult(i, &outcome, &message);
        if (outcome == replaceRecoverRestored) {
            std::fprintf(stderr, "\"%s\": new text restored\n", name);
            restored++;
        } else if (outcome == replaceRecoverFailed) {
            std::fprintf(stderr, "%s: \"%s\": %s\n", progName, name, getRFErrorString(message));
            status = 1;
        }
    }
    std::fprintf(stderr, "%d file%s restored.\n", restored, restored == 1 ? " was" : "s were");
    closeStandardOutput();
    return status;
}

// A decimal number as atoi reads it; one beyond the range of int reads as 0,
// which every caller refuses.
static int readSpacing(const char *text)
{
    errno = 0;
    long value = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || value > INT_MAX || value < INT_MIN)
        return 0;
    return static_cast<int>(value);
}

// Refuses an output that is the input: opening it would empty the input
// before it is read, and appending to it (standard output opened with >>)
// would feed the converted text back in until the disk is full.
static void refuseSameFile(const char *inName, FILE *in, const char *outName,
                           const struct stat &outStat)
{
    struct stat inStat;
    if (fstat(fileno(in), &inStat) == 0 && S_ISREG(outStat.st_mode) &&
        inStat.st_dev == outStat.st_dev && inStat.st_ino == outStat.st_ino) {
        error(0, 0, "\"%s\" and \"%s\" are the same file; use option -i to convert it in place",
              inName, outName);
        usage(stderr, nullptr);
    }
}

// Opens the output as fopen's "w" does, telling whether this call created
// it and, if so, which file it made: only such a file may be removed again.
// made->st_ino stays 0 (no file's inode number) when it made none.
static FILE *openOutput(const char *name, struct stat *made)
{
    made->st_ino = 0;
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 && fstat(fd, made) != 0)
        made->st_ino = 0;
    if (fd < 0 && errno == EEXIST)
        fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        return nullptr;
    FILE *stream = fdopen(fd, "w");
    if (stream == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}

// Removes an output left incomplete, but only the regular file this run
// created: an output that existed before (a device, a link, someone's file)
// stays where it is.
static void removeOutput(const char *name, const struct stat *made)
{
    struct stat now;
    if (made->st_ino != 0 && lstat(name, &now) == 0 && S_ISREG(now.st_mode) &&
        now.st_dev == made->st_dev && now.st_ino == made->st_ino)
        std::remove(name);
}

static void streamMode(int spacing, FoldOptions options, int operands, char *names[])
{
    struct stat made = {};
    FILE *in = stdin, *out = stdout;
    const char *inName = "<standard input>", *outName = "<standard output>";
    // "-" stands for the standard stream; "./-" names a file called "-".
    if (operands >= 1 && std::strcmp(names[0], "-") != 0) {
        inName = names[0];
        in = std::fopen(inName, "r");
        if (in == nullptr) {
            error(0, errno, "Cannot open \"%s\" for input", inName);
            usage(stderr, nullptr);
        }
    }
    if (operands == 2 && std::strcmp(names[1], "-") != 0) {
        outName = names[1];
        struct stat outStat;
        if (stat(outName, &outStat) == 0)
            refuseSameFile(inName, in, outName, outStat);
        out = openOutput(outName, &made);
        if (out == nullptr) {
            error(0, errno, "Cannot open \"%s\" for output", outName);
            usage(stderr, nullptr);
        }
    }
    struct stat outStat;
    if (out == stdout && fstat(fileno(stdout), &outStat) == 0)
        refuseSameFile(inName, in, outName, outStat);
    if (in == stdin && isatty(fileno(stdin)))
        error(0, 0, "Waiting for keyboard input...");

    int result = spacefold(in, spacing, out, options);
    if (result == 1) {
        if (out != stdout) {
            std::fclose(out);
            removeOutput(outName, &made);
        }
        usage(stderr, "Exiting: A TAB character was encountered while reading\"%s\".\n", inName);
    }
    if (std::ferror(in))
        error(1, errno, "Error while reading from \"%s\"", inName);
    if (std::fclose(in) != 0)
        error(1, errno, "Error closing input file \"%s\"", inName);
    if (std::ferror(out))
        error(1, errno, "Error while writing to \"%s\"", outName);
    if (std::fclose(out) != 0)
        error(1, errno, "Error closing output file \"%s\"", outName);
}
