// floodout.cpp: write COUNT letters, pseudorandom bytes or phrase repeats.
#include "common/addSeparators.h"
#include "common/closeStream.h"
#include "common/error.h"
#include "floodout/phrase.h"
#include "floodout/randomFill.h"
#include "floodout/timing.h"
#include "floodout/unescape.h"

#include "buildinfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <strings.h>
#include <unistd.h>

static char idString[] = "$Id: floodout.cpp,v 1.59 2023-09-12 08:38:12-04 " BUILD_LOGIN " Exp $";
static char *version, *date;
static const char author[] = BUILD_AUTHOR;
static const char email[] = BUILD_EMAIL;

static const struct option longopts[] = {
    {"phrase", required_argument, nullptr, 'p'}, {"random", no_argument, nullptr, 'r'},
    {"time", no_argument, nullptr, 't'},         {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},      {nullptr, 0, nullptr, 0},
};

// The letters, or one chunk of pseudorandom bytes.
static char buffer[65536];
static_assert(sizeof buffer == 65536);

[[noreturn]] void use();
[[noreturn]] __attribute__((format(printf, 1, 2))) static void screamAndDie(const char *format,
                                                                            ...);
[[noreturn]] static void help();
[[noreturn]] static void showVersion();
static void closeStandardOutput();

int main(int argc, char *argv[])
{
    FILE *out = stdout;
    if (getNameVersionAndDate(idString, &progName, &version, &date) == -1) {
        std::fprintf(stderr,
                     "Internal error at line %d in file \"%s\":\n"
                     "Cannot get my program name, version or date.\n",
                     __LINE__, __FILE_NAME__);
        return 1;
    }

    int timeFlag = 0, randomFlag = 0;
    char *phrase = nullptr;
    size_t phraseLength = 0;
    int c;
    while ((c = getopt_long(argc, argv, "p:rthHvV", longopts, nullptr)) != -1) {
        switch (c) {
        case 'p':
            // The copy keeps room to lay the phrase out many times over.
            std::free(phrase);
            phrase = static_cast<char *>(std::malloc(std::strlen(optarg) + 1 + repeatRoom));
            if (phrase == nullptr)
                error(1, errno, "Cannot duplicate phrase \"%s\"", optarg);
            std::strcpy(phrase, optarg);
            unescape(phrase);
            phraseLength = std::strlen(phrase);
            if (phrase[0] == '\0')
                screamAndDie("Phrase PH is zero length: nothing to do.");
            break;
        case 'r':
            randomFlag = 1;
            break;
        case 't':
            timeFlag = 1;
            break;
        case 'h':
        case 'H':
            help();
        case 'v':
        case 'V':
            showVersion();
        case '?':
            use();
        default:
            std::fprintf(stderr,
                         "Internal error at line %d in file \"%s\": Unhandled option -%c.\n",
                         __LINE__, __FILE_NAME__, c);
            return 1;
        }
    }

    int operands = argc - optind;
    if (operands >= 3)
        screamAndDie("Exiting on error: Too many arguments.");
    if (phrase != nullptr && randomFlag) {
        std::free(phrase);
        screamAndDie("Options -r/--random and -p/--phrase cannot be used together.");
    }
    if (operands == 0)
        screamAndDie("COUNT is missing.");

    const char *countText = argv[optind];
    char *end;
    errno = 0;
    long long count = std::strtoll(countText, &end, 0);
    if (end == countText || *end != '\0')
        screamAndDie("\"%s\" is not a valid number for COUNT.", countText);
    if (errno == ERANGE && count == INT64_MAX)
        screamAndDie("COUNT is too large (\"%s\").", countText);
    if (count <= 0)
        screamAndDie("Value for COUNT must be greater than 0.");

    const char *name = "standard output";
    if (operands == 2) {
        name = argv[optind + 1];
        out = std::fopen(name, "w");
        if (out == nullptr) {
            error(0, errno, "Cannot open file \"%s\" for writing", name);
            use();
        }
    }

    if (randomFlag && isatty(fileno(out)) && strcasecmp(name, "nul:") != 0)
        screamAndDie("Do no write random data to a terminal.  Use redirection or a pipeline.");

    if (std::setvbuf(out, nullptr, _IOFBF, 65536) != 0)
        error(1, errno, "Error: Cannot set the buffer size for \"%s\"", name);

    int64_t written = 0;
    double start = secs();
    if (phrase != nullptr) {
        written = writeRepeats(out, phrase, phraseLength, count, phraseLength + repeatRoom);
        std::free(phrase);
    } else {
        if (!randomFlag)
            std::memset(buffer, 'A', sizeof buffer);
        size_t n, chunk;
        do {
            chunk = static_cast<size_t>(std::min<int64_t>(count - written, sizeof buffer));
            if (randomFlag)
                fillRandom(buffer, chunk);
            n = std::fwrite(buffer, 1, chunk, out);
            written += static_cast<int64_t>(n);
        } while (written < count && n == chunk);
    }
    double finish = secs();

    if (std::ferror(out))
        error(1, errno, "Error writing to \"%s\"", name);
    if (std::fclose(out) != 0)
        error(1, errno, "Error closing \"%s\"", name);

    std::fprintf(stderr, "%s: %s character%s written.\n", progName, addSepsInt64(written),
                 written == 1 ? "" : "s");
    if (timeFlag) {
        double elapsed = finish - start;
        std::fprintf(stderr, "'%s' write time: %s (%.6f seconds total)", progName,
                     prettifyInterval(elapsed), elapsed);
        if (elapsed > 0) {
            double rate;
            const char *prefix = scale(static_cast<double>(written) / elapsed, &rate);
            std::fprintf(stderr, "  %.3f %sB/s", rate, prefix);
        }
        std::fputc('\n', stderr);
    }
    return 0;
}

// Help and version output that cannot be written is a failure, not a success.
static void closeStandardOutput()
{
    if (closeStream(stdout) != 0)
        error(1, errno, "Error closing \"%s\"", "standard output");
}

static void help()
{
    std::printf("%s - write COUNT 'A' characters to standard output or a named file.\n"
                "Usage: %s [-t|--time] [-r|--random|-p PH|--phrase PH] COUNT [filename]\n"
                "       %s -h|--help|-v|--version\n"
                "COUNT - the number of capital A letters to write to the output.\n"
                "Options:\n"
                "  filename - the name of a file to write output.\n"
                "  -p PH write COUNT repeats of phrase PH instead of writing 'A's\n"
                "  -r    write COUNT pseudorandom bytes instead of writing 'A's\n"
                "  -t    show %s runtime and byte rate when done\n"
                "  -h    show this help message\n"
                "  -v    show the program version, date, author and email address\n"
                "Phrase PH can include escape codes such as \"\\n\", \"\\r\", \"\\t\", \"\\\\\", "
                "\"\\x1f\", etc.\n"
                "Output is written in binary (not text) mode.\n"
                "Options -r|--random uses high quality pseudorandom bytes.\n"
                "COUNT must be between 1 and about 9 billion billions.\n",
                progName, progName, progName, progName);
    closeStandardOutput();
    std::exit(0);
}

static void showVersion()
{
    std::printf("%s v%s (%s) by %s <%s>.\n", progName, version, date, author, email);
    closeStandardOutput();
    std::exit(0);
}

static void screamAndDie(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    writeMessage(stderr, format, ap);
    va_end(ap);
    use();
}

void use()
{
    std::fprintf(stderr, "\"%s -h\" for help.\n", progName);
    std::exit(1);
}
