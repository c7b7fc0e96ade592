// floodout.cpp: write COUNT letters, pseudorandom bytes or phrase repeats.
#include "common/addSeparators.h"
#include "common/closeStream.h"
#include "common/error.h"
#include "floodout/fillSeeded.h"
#include "floodout/pastCache.h"
#include "floodout/pattern.h"
#include "floodout/progress.h"
#include "floodout/rateLog.h"
#include "floodout/report.h"
#include "floodout/signals.h"
#include "floodout/timing.h"
#include "floodout/unescape.h"
#include "floodout/verify.h"
#include "floodout/writeModes.h"

#include "buildinfo.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <string>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

static char idString[] = "$Id: floodout.cpp,v 1.59 2023-09-12 08:38:12-04 " BUILD_LOGIN " Exp $";
static char *version, *date;
static const char author[] = BUILD_AUTHOR;
static const char email[] = BUILD_EMAIL;
// The stream of --rate-log: its file, or standard error for "-".
static FILE *rateLogStream;
// The --rate-log file that this run made (the target of a symbolic link
// that led nowhere, made through it), and its status, until the run
// starts: an exit before then removes it again (unmakeRateLog).
static std::string rateLogMade;
static struct stat rateLogMadeStatus;

// Values of the long options that have no short form.
enum {
    progressOption = 256,
    seedOption,
    verifyOption,
    directOption,
    offsetOption,
    rateLogOption,
    regionOption
};

static const struct option longopts[] = {
    {"phrase", required_argument, nullptr, 'p'},
    {"random", no_argument, nullptr, 'r'},
    {"time", no_argument, nullptr, 't'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {"sync", no_argument, nullptr, 's'},
    {"progress", no_argument, nullptr, progressOption},
    {"seed", required_argument, nullptr, seedOption},
    {"verify", no_argument, nullptr, verifyOption},
    {"direct", no_argument, nullptr, directOption},
    {"offset", required_argument, nullptr, offsetOption},
    {"rate-log", required_argument, nullptr, rateLogOption},
    {"region", required_argument, nullptr, regionOption},
    {nullptr, 0, nullptr, 0},
};

struct Options {
    bool time = false, random = false, sync = false, progress = false;
    bool verify = false, direct = false;
    char *phrase = nullptr; // with room to lay it out many times over
    size_t phraseLength = 0;
    const char *seed = nullptr;
    int64_t offset = 0; // --offset: where in the data the run begins
    bool offsetGiven = false;
    const char *rateLog = nullptr; // --rate-log: "-" for standard error
    int64_t region = 0;            // --region: the rate log's region size, 0: the default
};

// A run that tests a device (any of -s, --progress, --seed, --direct,
// --verify) reports how far it got when it fails or is stopped by a signal,
// and SIGUSR1 asks it for the count so far; a plain run keeps the usual
// behaviour: a failure shows only its message, and the signals their usual
// actions.
static bool testsDevice(const Options &options)
{
    return options.sync || options.progress || options.seed != nullptr || options.direct ||
           options.verify || options.offsetGiven || options.rateLog != nullptr;
}

[[noreturn]] void use();
[[noreturn]] __attribute__((format(printf, 1, 2))) static void screamAndDie(const char *format,
                                                                            ...);
[[noreturn]] static void help();
[[noreturn]] static void showVersion();
static void closeStandardOutput();
// What the timed write did.
struct Written {
    int64_t bytes;    // -1 when the seeded generator failed
    double elapsed;   // seconds
    int syncError;    // the error number of a failed -s flush, else 0
    bool unconfirmed; // the flush (-s, or --direct through the cache) failed or was
                      // stopped, or never came: the device did not confirm the count
    int writeError;   // the error number of a failed write through the descriptor, else 0
    CachePath path;   // past the page cache with --direct
    int signal;       // the stop signal that ended the write early, or 0
    int64_t end;      // the offset of the data the run writes up to
};

// The status of a usage error: 1, or 2 for --verify.
static int usageStatus = 1;

// How the progress of a run is shown.
enum class ProgressLines { none, live, plain };

static bool verifying(int argc, char *argv[]);
static ProgressLines progressLines(const Options &options);
static Options readOptions(int argc, char *argv[]);
static int64_t checkOperands(Options *options, int operands, char *argv[]);
static int64_t readCount(const char *text, const char *what = "COUNT", bool zero = false);
static int64_t bytesOf(const Options &options, int64_t count, const char *text);
static int verify(const Options &options, int64_t bytes, const char *named);
static Pattern patternOf(const Options &options);
static FILE *openOutput(const char *name, bool random);
static FILE *openAsItIs(const char *name);
static void emptyOutput(FILE *out, const char *name);
static void tellWhereToGoOn(const Options &options, int64_t done, int64_t end, CachePath path);
static Written writeTimed(FILE *out, const Options &options, int64_t count);
static int64_t writeCounted(FILE *out, const Options &options, bool progress, Written *w);
static bool onDevice(FILE *out);
static int syncOutput(FILE *out, int64_t written, bool progress);
static void closeOutput(FILE *out, const char *name, const Options &options, const Written &w);
static void report(int64_t written, bool time, double elapsed, const char *how = "");
static void showMap(const char *name, const Verification &v, int64_t from, int64_t total);
static void openRateLog(const Options &options, int failStatus);
static void unmakeRateLog();
static std::string linkEnd(const char *name);
static void endIfStopped();
static void checkRateLog(const Options &options, int dataFd);
static void goToOffset(int fd, const Options &options, const char *name, int failStatus,
                       Pattern *pattern = nullptr);
static bool sameData(int logFd, const struct stat &log, int dataFd, const struct stat &data);
static void startRateLog(const Options &options, int64_t total, double start, int failStatus);
static bool endRateLog(const Options &options, int64_t done);

int main(int argc, char *argv[])
{
    if (getNameVersionAndDate(idString, &progName, &version, &date) == -1) {
        std::fprintf(stderr,
                     "Internal error at line %d in file \"%s\":\n"
                     "Cannot get my program name, version or date.\n",
                     __LINE__, __FILE_NAME__);
        return 1;
    }

    if (verifying(argc, argv))
        usageStatus = 2; // --verify keeps 1 for bytes that differ
    Options options = readOptions(argc, argv);
    int64_t count = checkOperands(&options, argc - optind, argv + optind);
    if (options.seed != nullptr && seedRandom(options.seed) != 0)
        error(1, 0, "Cannot start the pseudorandom bytes of seed \"%s\"", options.seed);
    if (testsDevice(options))
        catchSignals();
    bool named = argc - optind == 2;
    if (options.verify)
        return verify(options, bytesOf(options, count, argv[optind]),
                      named ? argv[optind + 1] : nullptr);
    const char *name = named ? argv[optind + 1] : "standard output";
    openRateLog(options, 1);
    FILE *out = openOutput(named ? name : nullptr, options.random);
    checkRateLog(options, fileno(out));
    if (named && !options.offsetGiven)
        emptyOutput(out, name);
    goToOffset(fileno(out), options, name, 1);
    Written written = writeTimed(out, options, count);
    closeOutput(out, name, options, written);
    report(written.bytes, options.time, written.elapsed, cachePathText(written.path));
    return endRateLog(options, written.bytes) ? 0 : 1;
}

// Whether the options ask for --verify: a first look, with the parser's own
// complaints off, so that every usage error of a check can end with its
// status; the options are then read again from the start.
static bool verifying(int argc, char *argv[])
{
    // On a copy: the parser reorders what it reads.
    std::vector<char *> copy(argv, argv + argc);
    bool verify = false;
    opterr = 0;
    for (int c; (c = getopt_long(argc, copy.data(), "p:rthHvVs", longopts, nullptr)) != -1;)
        verify = verify || c == verifyOption;
    opterr = 1;
    optind = 0; // the parser starts afresh
    return verify;
}

// A check and a write past the cache take long: on a terminal they show
// the progress line unasked. --progress where no terminal is (a log, a CI
// job) prints a plain line now and then.
static ProgressLines progressLines(const Options &options)
{
    if (!isatty(STDERR_FILENO))
        return options.progress ? ProgressLines::plain : ProgressLines::none;
    return options.progress || options.verify || options.direct ? ProgressLines::live
                                                                : ProgressLines::none;
}

static Options readOptions(int argc, char *argv[])
{
    Options options;
    int c;
    while ((c = getopt_long(argc, argv, "p:rthHvVs", longopts, nullptr)) != -1) {
        switch (c) {
        case 'p':
            // The copy keeps room to lay the phrase out many times over.
            std::free(options.phrase);
            options.phrase = static_cast<char *>(std::malloc(std::strlen(optarg) + 1 + repeatRoom));
            if (options.phrase == nullptr)
                error(1, errno, "Cannot duplicate phrase \"%s\"", optarg);
            std::strcpy(options.phrase, optarg);
            unescape(options.phrase);
            options.phraseLength = std::strlen(options.phrase);
            if (options.phrase[0] == '\0')
                screamAndDie("Phrase PH is zero length: nothing to do.");
            break;
        case 'r':
            options.random = true;
            break;
        case 't':
            options.time = true;
            break;
        case 's':
            options.sync = true;
            break;
        case progressOption:
            options.progress = true;
            break;
        case seedOption:
            options.seed = optarg;
            break;
        case verifyOption:
            options.verify = true;
            break;
        case directOption:
            options.direct = true;
            break;
        case offsetOption:
            options.offset = readCount(optarg, "--offset", true);
            options.offsetGiven = true;
            break;
        case rateLogOption:
            options.rateLog = optarg;
            break;
        case regionOption:
            options.region = readCount(optarg, "--region");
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
            std::exit(1);
        }
    }
    return options;
}

// The operands and the options that go together; returns COUNT.
static int64_t checkOperands(Options *options, int operands, char *argv[])
{
    if (operands >= 3)
        screamAndDie("Exiting on error: Too many arguments.");
    if (options->phrase != nullptr && options->random) {
        std::free(options->phrase);
        screamAndDie("Options -r/--random and -p/--phrase cannot be used together.");
    }
    if (options->seed != nullptr && !options->random)
        screamAndDie("Option --seed can be used only with option -r/--random.");
    if (options->verify && options->random && options->seed == nullptr)
        screamAndDie("Option --verify with -r/--random needs --seed: fresh pseudorandom bytes "
                     "cannot be compared.");
    if (operands == 0)
        screamAndDie("COUNT is missing.");
    int64_t count = readCount(argv[0]);
    // A run that tests a device counts bytes (its report, the --offset to go
    // on from, its regions), so COUNT repeats of the phrase must fit; a
    // plain run counts repeats as it writes them.
    if (testsDevice(*options))
        bytesOf(*options, count, argv[0]);
    if (options->offsetGiven && options->offset >= bytesOf(*options, count, argv[0]))
        screamAndDie("Option --offset must be less than the bytes COUNT stands for.");
    if (options->offsetGiven && operands < 2 && !options->verify)
        screamAndDie("Option --offset needs a file or device to write to.");
    if (options->region != 0 && options->rateLog == nullptr)
        screamAndDie("Option --region can be used only with option --rate-log.");
    return count;
}

// Size suffixes that COUNT may end in, and what each multiplies by.
struct SizeSuffix {
    const char *name;
    int64_t factor;
};
static constexpr int64_t kibi = 1024, mebi = kibi * kibi, gibi = mebi * kibi, tebi = gibi * kibi;
static constexpr int64_t kilo = 1000, mega = kilo * kilo, giga = mega * kilo, tera = giga * kilo;
static constexpr SizeSuffix sizeSuffixes[] = {
    {"K", kibi},  {"k", kibi},   {"KiB", kibi}, {"KB", kilo}, {"kB", kilo},
    {"M", mebi},  {"MiB", mebi}, {"MB", mega},  {"G", gibi},  {"GiB", gibi},
    {"GB", giga}, {"T", tebi},   {"TiB", tebi}, {"TB", tera},
};

// COUNT in decimal, hexadecimal or octal, from 1 (or 0 with zero, for an
// offset) to the largest 64-bit value, optionally followed by a size suffix.
// The messages name what the text is: COUNT, or the option that took it.
static int64_t readCount(const char *text, const char *what, bool zero)
{
    char *end;
    errno = 0;
    long long count = std::strtoll(text, &end, 0);
    if (end == text)
        screamAndDie("\"%s\" is not a valid number for %s.", text, what);
    int64_t factor = 1;
    if (*end != '\0') {
        for (const auto &suffix : sizeSuffixes)
            if (std::strcmp(end, suffix.name) == 0)
                factor = suffix.factor;
        // One letter, alone or before B or iB, reads as a suffix meant;
        // anything else after the number is no number at all.
        bool suffixLike =
            std::isalpha(static_cast<unsigned char>(end[0])) &&
            (end[1] == '\0' || std::strcmp(end + 1, "B") == 0 || std::strcmp(end + 1, "iB") == 0);
        if (factor == 1 && suffixLike)
            screamAndDie("Unknown suffix \"%s\" in %s \"%s\".  Use K, M, G or T (KiB, MiB, "
                         "GiB, TiB) for powers of 1024, KB, MB, GB or TB for powers of 1000.",
                         end, what, text);
        if (factor == 1)
            screamAndDie("\"%s\" is not a valid number for %s.", text, what);
    }
    if ((errno == ERANGE && count == INT64_MAX) || count > INT64_MAX / factor)
        screamAndDie("%s is too large (\"%s\").", what, text);
    if (count < 0 || (count == 0 && !zero))
        screamAndDie(zero ? "Value for %s must be 0 or greater."
                          : "Value for %s must be greater than 0.",
                     what);
    return count * factor;
}

// The named file, or standard output when name is null, with a 64 KiB
// buffer; pseudorandom bytes are not for a terminal. The file is not
// emptied yet (emptyOutput): not before the rate log is checked against
// it, nor by a run that resumes, which keeps what the file holds.
static FILE *openOutput(const char *name, bool random)
{
    FILE *out = stdout;
    if (name != nullptr) {
        endIfStopped();
        out = openAsItIs(name);
        if (out == nullptr) {
            endIfStopped();
            error(0, errno, "Cannot open file \"%s\" for writing", name);
            use();
        }
    } else {
        name = "standard output";
    }
    if (random && isatty(fileno(out)) && strcasecmp(name, "nul:") != 0)
        screamAndDie("Do no write random data to a terminal.  Use redirection or a pipeline.");
    if (std::setvbuf(out, nullptr, _IOFBF, chunkSize) != 0)
        error(1, errno, "Error: Cannot set the buffer size for \"%s\"", name);
    return out;
}

// The named file as it is, created if need be.
static FILE *openAsItIs(const char *name)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    FILE *out = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (out == nullptr && fd >= 0) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return out;
}

// Empties the named output, as opening it for writing does: a regular
// file (a device or a FIFO has nothing to empty).
static void emptyOutput(FILE *out, const char *name)
{
    struct stat st;
    if (fstat(fileno(out), &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fileno(out), 0) != 0) {
        error(0, errno, "Cannot open file \"%s\" for writing", name);
        use();
    }
}

// A run on a named file or device that was cut short tells the --offset
// that goes on where it stopped: the bytes done, from the run's own offset,
// whole blocks of the device when it wrote past the cache (a block written
// in part is written again). A run that did its bytes up to end (and was
// stopped in its flush) has no bytes left to go on with.
static void tellWhereToGoOn(const Options &options, int64_t done, int64_t end, CachePath path)
{
    int64_t at = options.offset + done;
    if (at >= end)
        return;
    if (path == CachePath::direct)
        at -= at % static_cast<int64_t>(directAlignment);
    if (at <= options.offset)
        return; // nothing done: the same command again
    std::fprintf(stderr, "%s: to go on from there, run the same command with --offset %lld\n",
                 progName, static_cast<long long>(at));
}

// Opens the file of --rate-log, made if need be, before the output is
// opened: a log that cannot be opened leaves the output as it was, and a
// FIFO is not waited on for it. A log this run made is removed again by an
// exit before the run starts (an output that cannot be opened, a log that
// is the output), and an existing one is emptied only once the run starts
// (startRateLog): a run refused before it leaves the log as it was.
static void openRateLog(const Options &options, int failStatus)
{
    if (options.rateLog == nullptr)
        return;
    rateLogStream = stderr;
    if (std::strcmp(options.rateLog, "-") == 0)
        return;
    // Made only where nothing is: then it is this run's to remove again.
    std::string made = options.rateLog;
    int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        // As it is; through a symbolic link that leads nowhere yet, made
        // where the link leads.
        endIfStopped();
        fd = open(options.rateLog, O_WRONLY | O_CLOEXEC);
        made.clear();
        if (fd < 0 && errno == ENOENT) {
            const std::string end = linkEnd(options.rateLog);
            fd = open(end.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0)
                made = end;
            else if (errno == EEXIST) // someone made it meanwhile
                fd = open(options.rateLog, O_WRONLY | O_CLOEXEC);
            else if (errno == ENAMETOOLONG) // the links' targets, joined: made through them
                fd = open(options.rateLog, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        }
    }
    if (fd >= 0 && !made.empty() && fstat(fd, &rateLogMadeStatus) == 0) {
        rateLogMade = made;
        std::atexit(unmakeRateLog);
    }
    if (fd < 0)
        endIfStopped();
    if (fd < 0 || (rateLogStream = fdopen(fd, "w")) == nullptr)
        error(failStatus, errno, "Cannot open file \"%s\" for writing", options.rateLog);
}

// Where the symbolic links from name lead, one after another; name itself
// when it is no link.
static std::string linkEnd(const char *name)
{
    std::string path = name;
    char target[PATH_MAX];
    for (int links = 0; links < 40; links++) { // the kernel's own limit
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
            break;
        std::string next(target, static_cast<size_t>(n));
        size_t slash = path.rfind('/');
        // A relative target is taken from the link's own directory.
        if (next[0] != '/' && slash != std::string::npos)
            next = path.substr(0, slash + 1) + next;
        path = next;
    }
    return path;
}

// A stop signal that came before or during an open (one waiting on a FIFO)
// ends the program by that signal, as a run that it stops does; the log
// made for the run goes first.
static void endIfStopped()
{
    if (int stop = stopSignal()) {
        unmakeRateLog();
        endBySignal(stop);
    }
}

// Removes the log this run made, while its name still leads to it: the run
// ends before it started.
static void unmakeRateLog()
{
    struct stat named;
    if (!rateLogMade.empty() && lstat(rateLogMade.c_str(), &named) == 0 &&
        named.st_dev == rateLogMadeStatus.st_dev && named.st_ino == rateLogMadeStatus.st_ino)
        unlink(rateLogMade.c_str());
}

// Refuses a --rate-log file that is the data itself, open at dataFd, before
// either is emptied: a check would write over what it reads.
static void checkRateLog(const Options &options, int dataFd)
{
    struct stat log, data;
    if (options.rateLog != nullptr && rateLogStream != stderr &&
        fstat(fileno(rateLogStream), &log) == 0 && fstat(dataFd, &data) == 0 &&
        sameData(fileno(rateLogStream), log, dataFd, data))
        screamAndDie("Option --rate-log must name a file other than the one %s.",
                     options.verify ? "read" : "written");
}

// Moves the data at fd to the options' offset, and pattern with it if one
// is given, before the run starts: an offset that the data cannot reach (a
// device's end, a pipe) is no write that failed.
static void goToOffset(int fd, const Options &options, const char *name, int failStatus,
                       Pattern *pattern)
{
    if (options.offset == 0)
        return;
    // A device's last byte is its size less one; a seek to its size itself
    // succeeds, into nothing.
    struct stat st;
    uint64_t size = 0;
    const bool pastDevice = fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) &&
                            ioctl(fd, BLKGETSIZE64, &size) == 0 &&
                            static_cast<uint64_t>(options.offset) >= size;
    if (pastDevice)
        errno = EINVAL;
    if (pastDevice || lseek(fd, options.offset, SEEK_SET) < 0 ||
        (pattern != nullptr && patternSeek(pattern, options.offset) != 0))
        error(failStatus, errno, "Cannot go to offset %s of \"%s\"", addSepsInt64(options.offset),
              name);
}

// The path of what sysfs tells of the block device rdev under name.
static std::string sysfsPath(dev_t rdev, const char *name)
{
    return "/sys/dev/block/" + std::to_string(major(rdev)) + ':' + std::to_string(minor(rdev)) +
           '/' + name;
}

// A number that the kernel tells of the block device rdev (its sysfs
// attribute name); false where it tells none.
static bool deviceNumber(dev_t rdev, const char *name, uint64_t *value)
{
    FILE *file = std::fopen(sysfsPath(rdev, name).c_str(), "re");
    unsigned long long number = 0;
    const bool read = file != nullptr && std::fscanf(file, "%llu", &number) == 1;
    if (file != nullptr)
        std::fclose(file);
    *value = number;
    return read;
}

// The whole disk that the block device rdev is a partition of, as the
// kernel tells it; rdev itself for a whole disk (or where the kernel cannot
// say).
static dev_t wholeDisk(dev_t rdev)
{
    uint64_t partition = 0;
    if (!deviceNumber(rdev, "partition", &partition))
        return rdev;
    unsigned high = 0, low = 0;
    FILE *dev = std::fopen(sysfsPath(rdev, "../dev").c_str(), "re");
    const bool read = dev != nullptr && std::fscanf(dev, "%u:%u", &high, &low) == 2;
    if (dev != nullptr)
        std::fclose(dev);
    return read ? makedev(high, low) : rdev;
}

// Whether the block devices a and b share bytes: one device, or a disk and
// one of its partitions.
static bool overlap(dev_t a, dev_t b)
{
    return a == b || wholeDisk(a) == b || wholeDisk(b) == a;
}

// A block device by its number, and a descriptor open on a node of it
// when there is one (-1 for a device known only as a file system's).
struct Device {
    dev_t rdev;
    int fd;
};

// Opens the node of the loop device rdev that the kernel names (/dev/NAME,
// from its uevent), checked to be that device, for its status; -1 where
// there is none.
static int openLoop(dev_t rdev)
{
    char line[256];
    std::string name;
    if (FILE *uevent = std::fopen(sysfsPath(rdev, "uevent").c_str(), "re")) {
        while (std::fgets(line, sizeof line, uevent) != nullptr)
            if (std::strncmp(line, "DEVNAME=", 8) == 0)
                name.assign(line + 8, std::strcspn(line + 8, "\n"));
        std::fclose(uevent);
    }
    if (name.empty() || name.find('/') != std::string::npos)
        return -1;
    // Looked at before it is opened, so that nothing else (a FIFO, a
    // terminal) is opened for it; then checked again through the descriptor.
    const std::string node = "/dev/" + name;
    struct stat st;
    if (lstat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != rdev)
        return -1;
    int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != rdev)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// The span of the loop device loop (by number, rdev for a partition of it)
// from what sysfs prints, where its node cannot be opened (a user's without
// access to it, no /dev): the file by its name, which a rename or a mount
// may have changed since; a guess the loop driver's numbers do better.
static bool loopSpanByName(dev_t loop, struct stat *file, uint64_t *offset)
{
    char backing[PATH_MAX];
    FILE *named = std::fopen(sysfsPath(loop, "loop/backing_file").c_str(), "re");
    // The name as it is, line feeds and all, then the one that ends it.
    size_t length = named != nullptr ? std::fread(backing, 1, sizeof backing - 1, named) : 0;
    if (named != nullptr)
        std::fclose(named);
    if (length == 0 || backing[length - 1] != '\n' || !deviceNumber(loop, "loop/offset", offset))
        return false;
    backing[length - 1] = '\0';
    return stat(backing, file) == 0;
}

// The bytes of a file that a loop device (or a partition of one) stands
// for: the file by its device and inode (and its device number, when it is
// a block device's node), and the range from..to of its bytes.
struct LoopSpan {
    dev_t dev, rdev;
    ino_t ino;
    uint64_t from, to;
};

// The span of device d, as the kernel tells it (the loop driver by the
// file's numbers, not its name); false for a device that is neither a loop
// device nor a partition of one.
static bool loopSpan(const Device &d, LoopSpan *span)
{
    const dev_t loop = wholeDisk(d.rdev);
    int fd = d.fd;
    if (fd < 0)
        fd = access(sysfsPath(loop, "loop").c_str(), F_OK) == 0 ? openLoop(loop) : -1;
    loop_info64 info{}; // a partition's node answers for its loop device
    uint64_t sectors = 0, start = 0;
    bool isLoop = fd >= 0 && ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
    if (isLoop) {
        span->dev = static_cast<dev_t>(info.lo_device);
        span->ino = static_cast<ino_t>(info.lo_inode);
        span->rdev = static_cast<dev_t>(info.lo_rdevice);
        span->from = info.lo_offset;
    } else if (d.fd < 0 && fd < 0) {
        struct stat file {
        };
        isLoop = loopSpanByName(loop, &file, &span->from);
        span->dev = file.st_dev;
        span->ino = file.st_ino;
        span->rdev = S_ISBLK(file.st_mode) ? file.st_rdev : 0;
    }
    if (fd >= 0 && fd != d.fd)
        close(fd);
    if (!isLoop)
        return false;
    // Its size, the loop device's. Without sysfs a partition's node cannot
    // be told from its loop device's, whose answers it gives: its bytes are
    // taken to go on to the end, which may refuse a log that shares none,
    // but never passes one that does.
    span->to = deviceNumber(loop, "size", &sectors) ? span->from + sectors * 512 : UINT64_MAX;
    if (loop != d.rdev) {
        if (!deviceNumber(d.rdev, "start", &start) || !deviceNumber(d.rdev, "size", &sectors))
            return false;
        span->from += start * 512;
        span->to = std::min(span->to, span->from + sectors * 512);
    }
    return true;
}

static bool sameInode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether device d is a loop device (or a partition of one) over the file
// of status file.
static bool loopOver(const Device &d, const struct stat &file)
{
    LoopSpan span{};
    return loopSpan(d, &span) && span.dev == file.st_dev && span.ino == file.st_ino;
}

// Whether the block devices a and b share bytes: as one device or a disk
// and its partition, as loop devices (or their partitions) over the same
// bytes of one file, or as a loop device over a node of the other.
static bool devicesShare(const Device &a, const Device &b)
{
    if (overlap(a.rdev, b.rdev))
        return true;
    LoopSpan x{}, y{};
    const bool aLoop = loopSpan(a, &x), bLoop = loopSpan(b, &y);
    return (aLoop && bLoop && x.dev == y.dev && x.ino == y.ino && x.from < y.to && y.from < x.to) ||
           (aLoop && x.rdev != 0 && overlap(x.rdev, b.rdev)) ||
           (bLoop && y.rdev != 0 && overlap(y.rdev, a.rdev));
}

// Whether a log of status log (open at logFd) would write into the data of
// status data (open at dataFd): the same regular file, FIFO or pipe; block
// devices that share bytes; a block device and a regular file on a file
// system on a device that shares bytes with it, or behind it as a loop
// device; a regular file and the image behind the loop device that holds
// the other's file system. Other files, such as /dev/null or a terminal,
// have no bytes that a check reads back. Devices stacked on further devices
// are not followed.
static bool sameData(int logFd, const struct stat &log, int dataFd, const struct stat &data)
{
    const Device logDevice{log.st_rdev, logFd}, dataDevice{data.st_rdev, dataFd};
    const Device logHolder{log.st_dev, -1}, dataHolder{data.st_dev, -1};
    if (S_ISFIFO(log.st_mode) && S_ISFIFO(data.st_mode))
        return sameInode(log, data);
    if (S_ISREG(log.st_mode) && S_ISREG(data.st_mode))
        return sameInode(log, data) || loopOver(dataHolder, log) || loopOver(logHolder, data);
    if (S_ISBLK(log.st_mode) && S_ISBLK(data.st_mode))
        return devicesShare(logDevice, dataDevice);
    if (S_ISBLK(data.st_mode) && S_ISREG(log.st_mode))
        return devicesShare(dataDevice, logHolder) || loopOver(dataDevice, log);
    return S_ISBLK(log.st_mode) && S_ISREG(data.st_mode) &&
           (devicesShare(logDevice, dataHolder) || loopOver(logDevice, data));
}

// Starts the rate log, if asked for, at the clock reading start, for a run
// from the options' offset of data of total bytes (all that COUNT stands
// for, so that a resumed run has the regions of an unbroken one).
static void startRateLog(const Options &options, int64_t total, double start, int failStatus)
{
    if (options.rateLog == nullptr)
        return;
    rateLogMade.clear(); // the run has started: the log stays
    struct stat log;
    int fd = fileno(rateLogStream);
    if (rateLogStream != stderr && fstat(fd, &log) == 0 && S_ISREG(log.st_mode) &&
        ftruncate(fd, 0) != 0)
        error(failStatus, errno, "Cannot open file \"%s\" for writing", options.rateLog);
    int64_t region = options.region != 0 ? options.region : defaultRegionSize(total);
    rateLogStart(rateLogStream, options.offset, region, start);
}

// Ends the rate log at done bytes, and adds its summary to the report.
// False when the log could not be written.
static bool endRateLog(const Options &options, int64_t done)
{
    if (options.rateLog == nullptr)
        return true;
    rateLogEnd(options.offset + done, secs());
    if (*rateLogSummary() != '\0')
        error(0, 0, "%s", rateLogSummary());
    if (rateLogError() != 0)
        error(0, rateLogError(), "Error writing to \"%s\"", options.rateLog);
    return rateLogError() == 0;
}

// Writes COUNT letters, random bytes or phrases between two readings of the
// clock, with the progress line and, with -s, the flush to the device inside
// them.
static Written writeTimed(FILE *out, const Options &options, int64_t count)
{
    bool sync = options.sync && onDevice(out);
    ProgressLines lines = progressLines(options);
    bool progress = lines != ProgressLines::none;
    Filling filling = options.seed != nullptr ? Filling::seeded
                      : options.random        ? Filling::random
                                              : Filling::letters;
    double start = secs();
    reportStart("written", "write", start);
    Written w{};
    w.end = bytesOf(options, count, nullptr);
    startRateLog(options, w.end, start, 1);
    if (progress)
        progressStart(stderr,
                      (options.phrase != nullptr
                           ? static_cast<double>(count) * static_cast<double>(options.phraseLength)
                           : static_cast<double>(count)) -
                          static_cast<double>(options.offset),
                      lines == ProgressLines::plain);
    if (testsDevice(options)) {
        w.bytes = writeCounted(out, options, progress, &w);
    } else if (options.phrase != nullptr) {
        w.bytes = writeRepeats(out, options.phrase, options.phraseLength, count,
                               options.phraseLength + repeatRoom, progress);
    } else {
        w.bytes = writeFilled(out, count, filling, progress);
    }
    std::free(options.phrase);
    w.signal = stopSignal();
    rateLogEnd(options.offset + w.bytes, secs()); // the flush is no region's
    if (w.signal == 0 && w.writeError == 0 && sync && !std::ferror(out)) {
        int flushed = syncOutput(out, w.bytes, progress);
        w.syncError = flushed < 0 ? errno : 0;
        w.unconfirmed = flushed != 0;
        w.signal = stopSignal(); // Ctrl-C during the flush stops the run too
    }
    w.elapsed = secs() - start;
    if (progress)
        progressEnd();
    return w;
}

// A run that tests a device writes through the descriptor, so that every
// byte counted is a byte the output took, also when a write fails or a
// signal stops it; with --direct past the page cache: O_DIRECT where the
// file system takes it, and where it does not, written through the cache
// and then sent to the device and dropped from it. Returns the bytes the
// output took, or -1 when the seeded stream failed. w->end tells how far
// the data goes.
static int64_t writeCounted(FILE *out, const Options &options, bool progress, Written *w)
{
    if (std::fflush(out) != 0)
        return 0;
    int fd = fileno(out);
    Pattern pattern = patternOf(options);
    int64_t bytes = w->end - options.offset;
    // The descriptor is at the offset already (goToOffset).
    if (options.offset > 0 && patternSeek(&pattern, options.offset) != 0)
        return -1;
    // At the offset: O_DIRECT takes only an aligned one.
    w->path = options.direct ? pastCache(fd) : CachePath::none;
    int failure;
    int64_t written =
        writeDirect(fd, bytes, &pattern, w->path == CachePath::direct, progress, &failure);
    if (failure < 0)
        return -1;
    w->writeError = failure;
    if (w->path == CachePath::dropped) {
        // Through the cache, the device has the bytes only once they were
        // flushed and dropped: a failed write, a stop before the flush or a
        // failed flush leaves the count unconfirmed (a stop during it, once
        // it is done, does not).
        const bool stopped = stopSignal() != 0;
        if (failure == 0 && !stopped && dropCache(fd, 0, 0) != 0)
            w->writeError = errno;
        w->unconfirmed = w->writeError != 0 || stopped;
    }
    return written;
}

// The bytes the options write, made a piece at a time.
static Pattern patternOf(const Options &options)
{
    Pattern pattern;
    pattern.filling = options.seed != nullptr ? Filling::seeded
                      : options.random        ? Filling::random
                                              : Filling::letters;
    pattern.phrase = options.phrase;
    pattern.length = options.phraseLength;
    return pattern;
}

// The bytes that COUNT stands for: COUNT itself, or COUNT repeats of the
// phrase. text, when not null, is COUNT as typed, for the message when the
// product is beyond the largest count.
static int64_t bytesOf(const Options &options, int64_t count, const char *text)
{
    if (options.phrase == nullptr)
        return count;
    int64_t bytes;
    if (__builtin_mul_overflow(count, static_cast<int64_t>(options.phraseLength), &bytes)) {
        if (text != nullptr)
            screamAndDie("COUNT is too large (\"%s\").", text);
        return INT64_MAX;
    }
    return bytes;
}

// --verify: reads the bytes back from the named file or standard input and
// compares them with what the same options write. The report says how
// many bytes were read and whether they matched, then what differed, and
// how the input ended early. Status 0: every byte matched; 1: bytes differ
// or the input ended early; 2 (cannotFinish): the check could not be made
// to the end.
static constexpr int cannotFinish = 2;
static int verify(const Options &options, int64_t bytes, const char *named)
{
    int fd = STDIN_FILENO;
    const char *name = named != nullptr ? named : "standard input";
    endIfStopped();
    if (named != nullptr && (fd = open(named, O_RDONLY | O_CLOEXEC)) < 0) {
        endIfStopped();
        error(cannotFinish, errno, "Cannot open file \"%s\" for reading", named);
    }
    openRateLog(options, cannotFinish);
    checkRateLog(options, fd);
    Pattern pattern = patternOf(options);
    goToOffset(fd, options, name, cannotFinish, &pattern);
    bytes -= options.offset;

    ProgressLines lines = progressLines(options);
    bool progress = lines != ProgressLines::none;
    double start = secs();
    reportStart("compared", "read", start);
    startRateLog(options, options.offset + bytes, start, cannotFinish);
    if (progress)
        progressStart(stderr, static_cast<double>(bytes), lines == ProgressLines::plain);
    bool seeded = options.seed != nullptr;
    Verification v = verifyInput(fd, options.offset, bytes, &pattern, seeded, progress);
    double elapsed = secs() - start;
    std::free(options.phrase);
    if (progress)
        progressEnd();

    if (v.patternFailed)
        error(cannotFinish, 0, "Cannot make the pseudorandom bytes of seed \"%s\"", options.seed);
    const Differences &d = v.differences;
    bool bad = !v.map.ranges.empty();
    reportCount(v.read, cachePathText(v.path), bad ? "compared" : "verified");
    if (options.time)
        report(v.read, true, elapsed, nullptr);
    bool logged = endRateLog(options, v.read);
    // Seeded bytes name the offset they were written at, so the map tells
    // where each bad range came from; letters and phrases cannot, and keep
    // the line of the first difference.
    if (d.bytes != 0 && !seeded) {
        // addSepsInt64 keeps one result at a time.
        std::string first = addSepsInt64(d.first), differing = addSepsInt64(d.bytes);
        std::string blocks = addSepsInt64(d.blocks);
        error(0, 0,
              "\"%s\": first difference at offset %s; %s byte%s differ%s, in %s of %s blocks of 4 "
              "KiB",
              name, first.c_str(), differing.c_str(), d.bytes == 1 ? "" : "s",
              d.bytes == 1 ? "s" : "", blocks.c_str(),
              addSepsInt64((options.offset + v.read + compareBlock - 1) / compareBlock -
                           options.offset / compareBlock));
    }
    showMap(name, v, options.offset, options.offset + bytes);
    if ((v.signal != 0 || v.readError != 0) && named != nullptr)
        tellWhereToGoOn(options, v.read, options.offset + bytes, v.path);
    if (v.signal != 0)
        endBySignal(v.signal);
    if (v.readError != 0)
        error(cannotFinish, v.readError, "Error reading \"%s\" at offset %s", name,
              addSepsInt64(options.offset + v.read));
    if (v.ended) {
        std::string at = addSepsInt64(options.offset + v.read);
        error(1, 0, "\"%s\" ended at offset %s, before %s bytes", name, at.c_str(),
              addSepsInt64(options.offset + bytes));
    }
    if (named != nullptr && close(fd) != 0)
        error(cannotFinish, errno, "Error closing \"%s\"", name);
    if (!logged)
        return cannotFinish;
    return bad ? 1 : 0;
}

// The bad ranges of a check, one indented line each (for awk: the lines
// that start with two blanks), and, for a check that read all the bytes from
// offset from to total, the verdict on them.
static void showMap(const char *name, const Verification &v, int64_t from, int64_t total)
{
    if (!v.map.ranges.empty())
        error(0, 0, "\"%s\": %zu range%s not as written:", name, v.map.ranges.size(),
              v.map.ranges.size() == 1 ? "" : "s");
    std::fflush(stderr);
    for (const MapRange &range : v.map.ranges)
        std::fprintf(stderr, "  %s\n", mapLine(range).c_str());
    if (v.signal == 0 && v.readError == 0 && !v.ended)
        error(0, 0, "\"%s\": %s", name, mapVerdict(v.map, from, total).c_str());
}

// Every failure of the write ends the program before the count is reported;
// when the run tests a device, the count of the bytes the output took comes
// first, and a stop signal ends the program after it.
static void closeOutput(FILE *out, const char *name, const Options &options, const Written &w)
{
    if (w.bytes < 0)
        error(1, 0, "Cannot make the pseudorandom bytes of seed \"%s\"", options.seed);
    if (testsDevice(options)) {
        int failure = w.writeError != 0 ? w.writeError : w.syncError;
        if (failure != 0 || w.signal != 0) {
            // After a failed flush the device may hold fewer bytes than
            // the output took: the count is not confirmed.
            report(w.bytes, options.time, w.elapsed,
                   w.unconfirmed ? ", not confirmed by the device" : cachePathText(w.path));
            endRateLog(options, w.bytes);
            if ((w.writeError != 0 || w.signal != 0) && out != stdout)
                tellWhereToGoOn(options, w.bytes, w.end, w.path);
            if (failure == 0)
                endBySignal(w.signal);
            error(1, failure, "Error writing to \"%s\"", name);
        }
    }
    if (w.syncError != 0)
        error(1, w.syncError, "Error writing to \"%s\"", name);
    if (std::ferror(out))
        error(1, errno, "Error writing to \"%s\"", name);
    if (std::fclose(out) != 0)
        error(1, errno, "Error closing \"%s\"", name);
}

// A regular file or a block device, whose bytes -s sends on to the device;
// pipes, terminals and other character devices have nothing to flush.
static bool onDevice(FILE *out)
{
    struct stat st;
    return fstat(fileno(out), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

// Sends the buffered bytes to the file and the file's data to the device,
// 16 MiB at a time, so that the progress line shows the bytes still to go,
// SIGUSR1 is answered (with the bytes written) and a stop signal stops it
// while the device takes them. Returns 0, 1 when a stop signal came before
// it was done, or -1 with errno set.
static int syncOutput(FILE *out, int64_t written, bool progress)
{
    if (std::fflush(out) != 0)
        return -1;
    int fd = fileno(out);
    off_t end = lseek(fd, 0, SEEK_CUR);
    constexpr off_t step = 16 << 20;
    for (off_t at = 0; at < end; at += step) {
        if (stopSignal() != 0)
            return 1;
        if (progress)
            progressFlushing(end - at);
        if (reportWanted())
            reportSoFar(written);
        // A failure here shows again in fdatasync, which reports it.
        if (sync_file_range(fd, at, step,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                SYNC_FILE_RANGE_WAIT_AFTER) != 0)
            break;
    }
    if (progress && end >= 0)
        progressFlushing(0);
    return fdatasync(fd);
}

// The count line and, when asked for, the time and rate line.
static void report(int64_t written, bool time, double elapsed, const char *how)
{
    if (how != nullptr)
        reportCount(written, how);
    if (time)
        reportTime(written, elapsed);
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
                "COUNT must be between 1 and about 9 billion billions.\n"
                "More options:\n"
                "  -s, --sync   flush a file or block device to the device before the time\n"
                "               is taken, so that -t measures the device\n"
                "  --progress   show bytes written, percent, rate and time left on a terminal\n"
                "               (--verify and --direct show it there unasked); elsewhere, a\n"
                "               plain line every ten seconds\n"
                "  --seed SEED  with -r, the same bytes for the same SEED on every machine:\n"
                "               AES-256-CTR test data, not for secrets\n"
                "  --verify     read COUNT bytes back from filename or standard input, past\n"
                "               the page cache, and compare them with what the same options\n"
                "               write; with -r, --seed is needed\n"
                "  --direct     write to a file or block device past the page cache\n"
                "  --offset START  write or verify from byte START of the data up to COUNT:\n"
                "               the bytes an unbroken run has there, so a run cut short goes on\n"
                "  --rate-log FILE  log each region's offset, bytes, seconds and MB/s, tab-\n"
                "               separated, to FILE (- for standard error); the report adds the\n"
                "               slowest, fastest and median region\n"
                "  --region SIZE  the region of --rate-log (default: COUNT/100, at least 64M)\n"
                "COUNT is decimal, hexadecimal after 0x, or octal after a leading 0 (010 is 8).\n"
                "It may end in K, M, G or T (or KiB, MiB, GiB, TiB: powers of 1024) or in\n"
                "KB, MB, GB or TB (powers of 1000): 1G is 1073741824 bytes, 1GB 1000000000.\n"
                "Lowercase k is K, and kB is KB.\n",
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
    std::exit(usageStatus);
}
