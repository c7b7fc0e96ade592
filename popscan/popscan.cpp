// popscan.cpp: count the zero bits and one bits of files or standard input.
// The counting core is in count.cpp, the option scanner in options.cpp.
#include "common/addSeparators.h"
#include "common/closeStream.h"
#include "common/error.h"
#include "popscan/count.h"
#include "popscan/options.h"

#include "buildinfo.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

static char idString[] = "$Id: popscan.cpp,v 2.51 2021-04-28 12:32:16-04 " BUILD_LOGIN " Exp $";
static char *version, *date;
static const char author[] = BUILD_AUTHOR;
static const char email[] = BUILD_EMAIL;

static_assert(sizeof(long long) == 8);
static long long totalZeroBits, totalOneBits, totalCharCount;
// --plain: tab-separated fields without digit grouping, for scripts.
static bool plain;

// The value of --plain, which has no option letter.
enum { plainOption = 256 };
static const LongOption longOptions[] = {{"help", 'h'}, {"version", 'v'}, {"plain", plainOption}};

static int nextOption(OptionScan *scan, int argc, char *argv[]);
static int doFile(const char *name);
static void showStats(long long zeroBits, long long oneBits, long long charCount, const char *name);
static void putName(const char *name);
static void checkOutput();
[[noreturn]] static void usage(FILE *stream, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

int main(int argc, char *argv[])
{
    if (getNameVersionAndDate(idString, &progName, &version, &date) == -1) {
        std::fprintf(stderr,
                     "Internal error at line %d in file \"%s\":\n"
                     "Cannot get my program name, version or date.\n",
                     __LINE__, __FILE_NAME__);
        return 1;
    }

    bool heading = false;
    OptionScan scan;
    int c;
    while ((c = nextOption(&scan, argc, argv)) != -1) {
        switch (c) {
        case 'V':
            heading = true;
            break;
        case plainOption:
            plain = true;
            break;
        case 'v':
            std::printf("%s v%s (%s) by %s <%s>.\n", progName, version, date, author, email);
            checkOutput();
            return 0;
        case 'h':
        case 'H':
        case '-':
        case '?':
            usage(stdout, nullptr);
        default:
            error(1, 0, "Internal error in getopt() switch(){}");
        }
    }

    int operands = argc - scan.index;
    if (heading && plain)
        std::printf("ZeroBitsCount\tOneBitsCount\tZeroes/Ones\tCharacterCount\tFileName\n");
    else if (heading)
        std::printf("ZeroBitsCount   OneBitsCount    Zeroes/Ones   CharacterCount  FileName\n");

    int failures = 0;
    if (operands >= 1)
        for (int i = scan.index; i < argc; i++)
            failures += doFile(argv[i]);
    else
        failures += doFile("-");

    if (failures != 0)
        error(1, 0, "%d file%s had errors.", failures, failures == 1 ? "" : "s");
    if (operands >= 2) {
        // In the plain form every line is a row.
        if (!plain)
            std::printf("\n");
        showStats(totalZeroBits, totalOneBits, totalCharCount, "TOTAL");
    }
    checkOutput();
    return 0;
}

// The next option character: --help and --version (or a prefix of one)
// stand for -h and -v; every other argument goes to the POSIX scanner.
static int nextOption(OptionScan *scan, int argc, char *argv[])
{
    if (scan->position == 0 && scan->index < argc) {
        int c = matchLongOption(argv[scan->index], longOptions, std::size(longOptions));
        if (c != 0) {
            scan->index++;
            return c;
        }
    }
    return scanOption(scan, argc, argv, "VhHv-", stderr);
}

// Counts one input and prints its line. Returns 0 when it was counted or is
// a directory, 1 when it could not be counted; ends the program on errors
// that leave the run in doubt.
static int doFile(const char *name)
{
    if (name == nullptr)
        error(1, 0, "Internal error: doFile(): File name argument is NULL.");

    FILE *stream = stdin;
    const char *displayName = "<stdin>";
    if (std::strcmp(name, "-") != 0) {
        size_t length = std::strlen(name);
        if (length > 0 && name[length - 1] == '\\') {
            error(0, 0, "\"%s\": Name must not end in '\\'", name);
            return 1;
        }
        struct stat st;
        if (stat(name, &st) != 0) {
            error(0, errno, "\"%s\": Cannot get file information", name);
            return 1;
        }
        if (S_ISDIR(st.st_mode)) {
            error(0, 0, "\"%s\": directory", name);
            return 0;
        }
        stream = std::fopen(name, "r");
        if (stream == nullptr) {
            error(0, errno, "Cannot open file \"%s\" for reading", name);
            return 1;
        }
        displayName = name;
    }

    if (isatty(fileno(stream)))
        usage(stderr, "Cannot read from a terminal.  Use redirection instead.");
    if (std::setvbuf(stream, nullptr, _IOFBF, countBlockSize) != 0)
        error(1, errno, "Cannot set input buffer size");

    BitCount count = countBits(stream);
    if (count.tooLarge)
        error(1, 0, "\"%s\": file is too large to count", displayName);
    if (std::ferror(stream))
        error(1, errno, "Error while reading \"%s\"", displayName);
    if (stream != stdin && std::fclose(stream) != 0)
        error(1, errno, "Error while closing \"%s\"", displayName);

    // Both in the signed range: countBits stopped short of leaving it.
    long long oneBits = static_cast<long long>(count.oneBits);
    long long charCount = static_cast<long long>(count.charCount);
    long long zeroBits = 8 * charCount - oneBits;
    showStats(zeroBits, oneBits, charCount, displayName);

    // On an overflow, error() ends the program: the totals are not used again.
    if (__builtin_add_overflow(totalOneBits, oneBits, &totalOneBits) ||
        __builtin_add_overflow(totalCharCount, charCount, &totalCharCount) ||
        __builtin_add_overflow(totalZeroBits, zeroBits, &totalZeroBits))
        error(1, 0, "Totals counts overflow.  Too many bits to count.");
    return 0;
}

// Writes one line of the report table and flushes it: aligned columns with
// grouped digits, or with --plain the bare numbers separated by tabs.
static void showStats(long long zeroBits, long long oneBits, long long charCount, const char *name)
{
    const long long values[] = {zeroBits, oneBits, charCount};
    char text[3][100];
    for (size_t i = 0; i < std::size(values); i++) {
        std::snprintf(text[i], sizeof text[i], "%lld", values[i]);
        if (!plain)
            addSeparators(text[i], sizeof text[i], ',', 3);
    }

    if (plain) {
        std::printf("%s\t%s\t", text[0], text[1]);
        if (oneBits != 0)
            std::printf("%.10g\t", static_cast<double>(zeroBits) / static_cast<double>(oneBits));
        else
            std::printf("%s\t", zeroBits != 0 ? "infinity" : "undefined");
        std::printf("%s\t", text[2]);
        putName(name);
        std::putchar('\n');
        std::fflush(stdout);
        return;
    }
    std::printf("%-14s  %-14s  ", text[0], text[1]);
    if (oneBits != 0)
        std::printf("%-12.10g  ", static_cast<double>(zeroBits) / static_cast<double>(oneBits));
    else
        std::printf("%s", zeroBits != 0 ? "infinity      " : "undefined     ");
    std::printf("%-14s  ", text[2]);
    bool quoted = std::strchr(name, ' ') != nullptr;
    if (quoted)
        std::putchar('"');
    putName(name);
    std::fputs(quoted ? "\"\n" : "\n", stdout);
    std::fflush(stdout);
}

// The name, so that the row stays one line: a newline in
// the name is written as \n; with --plain, whose fields a tab ends, a tab as
// \t and a backslash as \\ too, so that the text can be read back.
static void putName(const char *name)
{
    for (const char *c = name; *c != '\0'; c++) {
        if (*c == '\n')
            std::fputs("\\n", stdout);
        else if (plain && *c == '\t')
            std::fputs("\\t", stdout);
        else if (plain && *c == '\\')
            std::fputs("\\\\", stdout);
        else
            std::putchar(*c);
    }
}

// A report that did not reach standard output is a failure. The error
// number of a failed write is gone once a later flush has found nothing to
// write, so the message carries none.
static void checkOutput()
{
    if (closeStream(stdout) != 0)
        error(1, 0, "Error while writing \"<stdout>\"");
}

static void usage(FILE *stream, const char *format, ...)
{
    if (stream == nullptr)
        std::exit(0);
    va_list ap;
    va_start(ap, format);
    writeMessage(stream, format, ap);
    va_end(ap);
    std::fprintf(stream,
                 "%s Counts the zero bits and one bits in 'file' or redirected\n"
                 "standard input.\n"
                 "Usage:\n"
                 "    %s [-V] [file ...]\n"
                 "    %s -h\n"
                 "    %s -v\n"
                 "    myprog | %s [-V]\n"
                 "Options:\n"
                 "    -V (Verbose) show column headings\n"
                 "    -h show this help message\n"
                 "    -v show the program version information\n"
                 "Output format: ZeroBitsCount OneBitsCount Ratio CharacterCount filename\n"
                 "Long forms: --help for -h, --version for -v.\n"
                 "--plain: the same columns without digit grouping, separated by tabs,\n"
                 "with \\n, \\t and \\\\ in names, one line per file.\n",
                 progName, progName, progName, progName, progName);
    if (stream == stderr)
        std::exit(1);
    checkOutput();
    std::exit(0);
}
