// spacefold.cpp: replace runs of spaces with tabs, as a filter or in place.
#include "common/error.h"
#include "spacefold/check.h"
#include "spacefold/fold.h"
#include "spacefold/inplace.h"
#include "spacefold/usage.h"
#include "spacefold/walk.h"
#include "replace/replace.h"

#include "buildinfo.h"
#include "compiledStamp.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

static char idString[] = "$Id: spacefold.cpp,v 2.18 2018-09-20 15:01:28-04 " BUILD_LOGIN " Exp $";
static char *version, *date;
static const char author[] = BUILD_AUTHOR;
static const char email[] = BUILD_EMAIL;

// "Compiled Mmm dd yyyy at hh:mm:ss UTC", from the build.
static const char compiledDateTime[] = COMPILED_DATE_TIME;

// Long options without a letter.
enum { recoverOption = 256, diffOption, excludeOption, editorconfigOption, stdinFilenameOption };

static const struct option longOptions[] = {
    {"tab-size", required_argument, nullptr, 'n'},
    {"in-place", no_argument, nullptr, 'i'},
    {"preserve-dates", no_argument, nullptr, 'p'},
    {"verbose", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {"recover", no_argument, nullptr, recoverOption},
    {"diff", no_argument, nullptr, diffOption},
    {"exclude", required_argument, nullptr, excludeOption},
    {"editorconfig", no_argument, nullptr, editorconfigOption},
    {"stdin-filename", required_argument, nullptr, stdinFilenameOption},
    {"check", no_argument, nullptr, 'c'},
    {"leading", no_argument, nullptr, 'l'},
    {"tabs", no_argument, nullptr, 'T'},
    {nullptr, 0, nullptr, 0},
};

namespace
{

enum class Mode { stream, inPlace, check, diff, recover };

// The letters of the options that a mode takes or refuses; d stands for
// --diff, x for --exclude, e for --editorconfig and f for --stdin-filename,
// which have no letters of their own.
constexpr char modeOptions[] = "nipVclTdxef";

// What a mode takes, and how it refuses the rest. Refusals come in the order
// users have always seen: the mode's own refusal of the options it names,
// then a count of files out of its range, then an option's own refusal.
struct ModeRule {
    Mode mode;
    const char *takes = "";        // its options
    const char *refuses = "";      // the options its own refusal names
    const char *refusal = nullptr; // told without the help text
    int minFiles = 0, maxFiles = INT_MAX;
    const char *filesMessage = nullptr; // told with the help text; null: the refusal
    int usageStatus = 1;                // of its usage errors and refusals
};

constexpr ModeRule modeRules[] = {
    {.mode = Mode::stream,
     .takes = "nlTef",
     .maxFiles = 2,
     .filesMessage = "Too many files given.  You must use option -i to convert files in-place."},
    {.mode = Mode::inPlace,
     .takes = "nipVlTxe",
     .minFiles = 1,
     .filesMessage = "You must provide one or more file name(s) with option -i (--in-place)."},
    // Status 1 is kept for files that would change.
    {.mode = Mode::check,
     .takes = "cnlTxe",
     .refuses = "ip",
     .refusal = "option --check cannot be used with option -i or -p.",
     .minFiles = 1,
     .filesMessage = "You must provide one or more file name(s) with option -c (--check).",
     .usageStatus = 2},
    // --check that shows how each file would change; with or without -c.
    {.mode = Mode::diff,
     .takes = "dcnlTxe",
     .refuses = "ip",
     .refusal = "option --diff cannot be used with option -i or -p.",
     .minFiles = 1,
     .filesMessage = "You must provide one or more file name(s) with option --diff.",
     .usageStatus = 2},
    {.mode = Mode::recover,
     .refuses = modeOptions,
     .refusal = "option --recover takes no files and no other options.",
     .maxFiles = 0},
};

// How an option is refused by a mode that neither takes it nor names it in
// its own refusal.
struct OptionRefusal {
    char option;
    const char *message;
};

constexpr OptionRefusal optionRefusals[] = {
    {'p', "option -p can be used only with option -i."},
    {'V', "option -V can be used only with option -i."},
    {'x', "option --exclude can be used only with option -i, -c or --diff."},
    {'f', "option --stdin-filename can be used only when converting standard input."},
};

// The first error among the options, told once the mode is known.
enum class OptionError { none, toldByGetopt, badSpacing };

} // namespace

static void noteOptionError(OptionError *first, OptionError error);
static const ModeRule &pickMode(bool recovering, std::string_view given);
static void refuseOptionError(OptionError error);
// Ends the program when the mode does not take an option given, or the
// number of files.
static void refuseWhatModeTakesNot(const ModeRule &mode, std::string_view given, int operands);
static bool has(std::string_view letters, char option);
static int spacingFromEnvironment();
static int readSpacing(const char *text);
static void streamMode(const Conversion &conversion, int operands, char *names[],
                       const char *stdinName);
static void copyAsItIs(FILE *in, FILE *out);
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
    bool recovering = false;
    std::string given;               // the letters of modeOptions given
    Walk walk;                       // with the patterns of --exclude
    const char *stdinName = nullptr; // --stdin-filename
    OptionError optionError = OptionError::none;
    int c;
    while ((c = getopt_long(argc, argv, "ipVn:hHvclT", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'i':
        case 'p':
        case 'V':
        case 'c':
        case 'l':
        case 'T':
            given += static_cast<char>(c);
            break;
        case 'n':
            given += 'n';
            spacing = readSpacing(optarg);
            if (spacing <= 0)
                noteOptionError(&optionError, OptionError::badSpacing);
            break;
        case recoverOption:
            recovering = true;
            break;
        case diffOption:
            given += 'd';
            break;
        case excludeOption:
            given += 'x';
            walk.excludes.push_back(optarg);
            break;
        case editorconfigOption:
            given += 'e';
            break;
        case stdinFilenameOption:
            given += 'f';
            stdinName = optarg;
            break;
        // After an error, -v and -h pass: the error is told, as when it
        // ended the program at once.
        case 'v':
            if (optionError != OptionError::none)
                break;
            std::printf("%s version %s (%s)\nby %s <%s>,\n%s.\n", progName, version, date, author,
                        email, compiledDateTime);
            closeStandardOutput();
            return 0;
        case 'h':
        case 'H':
            if (optionError == OptionError::none)
                usage(stdout, nullptr);
            break;
        case '?':
            noteOptionError(&optionError, OptionError::toldByGetopt);
            break;
        default:
            error(1, 0, "Internal error in file \"%s\" at line no. %d.\n", __FILE_NAME__, __LINE__);
        }
    }

    const ModeRule &mode = pickMode(recovering, given);
    // A check asked for ends its usage errors with 2 in every mode, so that
    // no script takes one for "would change".
    setUsageStatus(has(given, 'c') || has(given, 'd') ? 2 : mode.usageStatus);
    refuseOptionError(optionError);
    int operands = argc - optind;
    refuseWhatModeTakesNot(mode, given, operands);
    if (mode.mode == Mode::recover)
        return recover();

    bool spacingGiven = spacing != 0;
    if (spacing == 0)
        spacing = spacingFromEnvironment();
    Conversion conversion{.spacing = spacing,
                          .spacingGiven = spacingGiven,
                          .options = {.leading = has(given, 'l'), .tabs = has(given, 'T')},
                          .editorconfig = has(given, 'e')};
    char **names = argv + optind;
    if (mode.mode == Mode::stream) {
        streamMode(conversion, operands, names, stdinName);
        return 0;
    }
    // Directories among the files are walked for the files below them.
    std::vector<Operand> files = expandOperands(names, operands, &walk);
    if (mode.mode == Mode::inPlace)
        return convertInPlace(files, &walk, conversion, has(given, 'p'), has(given, 'V'));
    return checkFiles(files, &walk, conversion, mode.mode == Mode::diff);
}

// Keeps the first error; getopt tells of no later one, as when the first
// ended the program at once.
static void noteOptionError(OptionError *first, OptionError error)
{
    if (*first != OptionError::none)
        return;
    *first = error;
    opterr = 0;
}

static const ModeRule &pickMode(bool recovering, std::string_view given)
{
    Mode mode = Mode::stream;
    if (recovering)
        mode = Mode::recover;
    else if (has(given, 'd'))
        mode = Mode::diff;
    else if (has(given, 'c'))
        mode = Mode::check;
    else if (has(given, 'i'))
        mode = Mode::inPlace;
    return *std::find_if(std::begin(modeRules), std::end(modeRules),
                         [mode](const ModeRule &rule) { return rule.mode == mode; });
}

static void refuseOptionError(OptionError error)
{
    if (error == OptionError::badSpacing)
        usage(stderr, "Incorrect or missing value for option -n.  Tab spacing must be 1 or\n"
                      "greater.");
    if (error == OptionError::toldByGetopt)
        usage(stderr, nullptr); // getopt has said what was wrong
}

// Ends the program when the mode does not take an option given, or the
// number of files.
static void refuseWhatModeTakesNot(const ModeRule &mode, std::string_view given, int operands)
{
    for (char option : given)
        if (has(mode.refuses, option))
            refuse("%s", mode.refusal);
    if (operands < mode.minFiles || operands > mode.maxFiles) {
        if (mode.filesMessage == nullptr)
            refuse("%s", mode.refusal);
        usage(stderr, "%s", mode.filesMessage);
    }
    for (const OptionRefusal &refusal : optionRefusals)
        if (has(given, refusal.option) && !has(mode.takes, refusal.option))
            refuse("%s", refusal.message);
    for (char option : given)
        if (!has(mode.takes, option)) // a row of optionRefusals is missing
            error(1, 0, "Internal error in file \"%s\" at line no. %d.", __FILE_NAME__, __LINE__);
}

static bool has(std::string_view letters, char option)
{
    return letters.find(option) != std::string_view::npos;
}

// SPACEFOLD_SPACING, or the default when it is unset or empty.
static int spacingFromEnvironment()
{
    const char *env = std::getenv("SPACEFOLD_SPACING");
    if (env == nullptr || *env == '\0')
        return defaultSpacing;
    int spacing = readSpacing(env);
    if (spacing <= 0)
        usage(stderr, "Cannot set tab spacing to %d.  It must be a whole number, 1 or greater.\n",
              spacing);
    return spacing;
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

static void streamMode(const Conversion &conversion, int operands, char *names[],
                       const char *stdinName)
{
    // Refused before anything is opened: an output so named is never made
    // or emptied.
    for (int i = 0; i < operands; i++)
        if (replaceOwnName(names[i]))
            usage(stderr, "\"%s\": %s", names[i], ownNameRefusal().c_str());
    struct stat made = {};
    FILE *in = stdin, *out = stdout;
    const char *inName = "<standard input>", *outName = "<standard output>";
    // "-" stands for the standard stream; "./-" names a file called "-".
    bool fromStdin = operands == 0 || std::strcmp(names[0], "-") == 0;
    if (stdinName != nullptr && !fromStdin)
        usage(stderr, "option --stdin-filename names standard input: give no infile.");
    if (stdinName != nullptr)
        inName = stdinName; // an editor's buffer, by the name of its file
    if (!fromStdin) {
        inName = names[0];
        in = std::fopen(inName, "r");
        if (in == nullptr) {
            error(0, errno, "Cannot open \"%s\" for input", inName);
            usage(stderr, nullptr);
        }
    }
    // With --editorconfig, the settings of the file read, or of the name
    // that standard input stands for; before the output is made or emptied.
    Settings settings = settingsOf(conversion, stdinName != nullptr ? stdinName : inName);
    if (!settings.error.empty())
        error(1, 0, "\"%s\": %s", inName, settings.error.c_str());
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

    int result = 0;
    if (settings.spaces)
        copyAsItIs(in, out);
    else
        result = spacefold(in, settings.spacing, out, conversion.options);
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

// A text whose indentation is spaces by its settings goes through as it is.
static void copyAsItIs(FILE *in, FILE *out)
{
    char piece[65536];
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, in)) > 0;)
        if (std::fwrite(piece, 1, n, out) != n)
            return;
}
