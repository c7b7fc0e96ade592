// Tests of path joining, the file move and in-place replacement.
//
// Failures that root never meets are put in through the linker: the test
// executable wraps a few C library functions, and each wrapper passes through
// to the real one unless a test arms it. The armed wrappers make the failure
// happen for real: a stream whose descriptor is swapped for /dev/full fails
// its writes with ENOSPC, one swapped for a write-only descriptor fails its
// reads with EBADF. A sync, or the replacement's reads and writes through
// descriptors, cannot be made to fail for real; their wrappers report EIO or
// ENOSPC when armed. The kernel's copy is refused (as between file systems)
// whenever a fault is armed, so that the copy through memory meets it; it
// may also be made to break off after some bytes. Other wrappers act as
// someone else would between two steps (renaming, truncating) and keep a log
// of the calls that make data and names durable.
#include "replace/joinPath.h"
#include "testing/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <utime.h>
#include <vector>

extern "C" {
void *__real_malloc(size_t size);
FILE *__real_fopen(const char *path, const char *mode);
FILE *__real_fdopen(int fd, const char *mode);
size_t __real_fread(void *ptr, size_t size, size_t n, FILE *stream);
size_t __real_fwrite(const void *ptr, size_t size, size_t n, FILE *stream);
int __real_fclose(FILE *stream);
int __real_fflush(FILE *stream);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_utime(const char *path, const struct utimbuf *times);
ssize_t __real_pread(int fd, void *buf, size_t n, off_t offset);
ssize_t __real_pwrite(int fd, const void *buf, size_t n, off_t offset);
int __real_ftruncate(int fd, off_t length);
int __real_futimens(int fd, const struct timespec times[2]);
int __real_unlink(const char *path);
int __real_stat(const char *path, struct stat *st);
int __real_open(const char *path, int flags, ...);
int __real_openat(int dir, const char *path, int flags, ...);
int __real_sigprocmask(int how, const sigset_t *set, sigset_t *old);
int __real_mkostemp(char *name, int flags);
ssize_t __real_copy_file_range(int in, loff_t *inOffset, int out, loff_t *outOffset, size_t length,
                               unsigned flags);
void *__wrap_malloc(size_t size);
FILE *__wrap_fopen(const char *path, const char *mode);
FILE *__wrap_fdopen(int fd, const char *mode);
size_t __wrap_fread(void *ptr, size_t size, size_t n, FILE *stream);
size_t __wrap_fwrite(const void *ptr, size_t size, size_t n, FILE *stream);
int __wrap_fclose(FILE *stream);
int __wrap_fflush(FILE *stream);
int __wrap_fsync(int fd);
int __wrap_fdatasync(int fd);
int __wrap_utime(const char *path, const struct utimbuf *times);
ssize_t __wrap_pread(int fd, void *buf, size_t n, off_t offset);
ssize_t __wrap_pwrite(int fd, const void *buf, size_t n, off_t offset);
int __wrap_ftruncate(int fd, off_t length);
int __wrap_futimens(int fd, const struct timespec times[2]);
int __wrap_unlink(const char *path);
int __wrap_stat(const char *path, struct stat *st);
int __wrap_open(const char *path, int flags, ...);
int __wrap_openat(int dir, const char *path, int flags, ...);
int __wrap_sigprocmask(int how, const sigset_t *set, sigset_t *old);
int __wrap_mkostemp(char *name, int flags);
ssize_t __wrap_copy_file_range(int in, loff_t *inOffset, int out, loff_t *outOffset, size_t length,
                               unsigned flags);
}

namespace
{

enum class Fault {
    none,
    readSource,
    writeDestination,
    closeDestination, // the last buffer fails as the stream is flushed or closed
    closeTemporary,   // the replacement's last buffer fails as it is flushed
    syncDestination,
    syncTemporary,
    syncDirectory,
    readTemporary,    // the replacement's copy back reads the temporary file
    writeOriginal,    // ... and writes the original
    truncateOriginal, // ... and empties it first
    setTimes,         // futimens
    cutShort,         // someone truncates the original before its sync
    swapName,         // someone renames "f" away and links "f" to "victim",
                      // right after the replacement looks the name up
    swapTemporary,    // someone renames a link to "victim" over the
                      // temporary file, right after its sync
    noProc,           // /proc is not mounted
    appendOnHold,     // someone appends to "f" as the signals are held for
                      // the copy back
    cutTemporary,     // someone cuts the temporary file short after its sync
    noCopyMemory,     // neither the kernel's copy nor memory for one
};

struct Seam {
    Fault fault = Fault::none;
    size_t failMallocFrom = SIZE_MAX;  // a malloc of at least this many bytes fails
    int utimeFailsAt = 0;              // the n-th utime call from now fails (0: none)
    size_t lastRead = 0;               // bytes asked for by the last fread
    int raiseOnWrite = 0;              // a signal raised as the destination is written
    bool caughtWhenRaised = false;     // its handler had run when raise returned
    size_t kernelCopyLimit = SIZE_MAX; // the kernel's copy breaks off after this many bytes
    size_t kernelCopied = 0;           // bytes the kernel copied
    FILE *source = nullptr, *destination = nullptr, *temporary = nullptr;
    std::vector<std::string> log;    // durable steps: "fdatasync", "fsync dir", ...
    std::vector<std::string> opened; // the names passed to open
    std::vector<int> openFlags;      // and their flags
    bool raiseAfterMkstemp = false;  // SIGTERM right after a temporary file is made
};
Seam seam;
volatile sig_atomic_t caught; // the signal a test's handler caught

void swapDescriptor(FILE *stream, const char *device, int flags)
{
    int fd = open(device, flags);
    dup2(fd, fileno(stream));
    close(fd);
}

bool takeFault(Fault f, FILE *stream, FILE *target)
{
    if (seam.fault != f || stream != target)
        return false;
    seam.fault = Fault::none;
    return true;
}

// The move's streams are flushed before they are synced and closed: the
// last buffer fails at whichever comes first.
void takeLastBufferFault(FILE *stream)
{
    if (takeFault(Fault::closeDestination, stream, seam.destination))
        swapDescriptor(stream, "/dev/full", O_WRONLY);
}

int failedSync()
{
    errno = EIO;
    return -1;
}

} // namespace

extern "C" {
void *__wrap_malloc(size_t size)
{
    if (seam.fault == Fault::noCopyMemory && size >= (size_t{1} << 20)) {
        errno = ENOMEM;
        return nullptr;
    }
    if (size >= seam.failMallocFrom) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_malloc(size);
}

FILE *__wrap_fopen(const char *path, const char *mode)
{
    FILE *f = __real_fopen(path, mode);
    if (std::strcmp(mode, "rb") == 0)
        seam.source = f;
    else if (std::strcmp(mode, "wb") == 0)
        seam.destination = f;
    return f;
}

FILE *__wrap_fdopen(int fd, const char *mode)
{
    FILE *f = __real_fdopen(fd, mode);
    if (mode[0] != 'r')
        seam.temporary = f;
    return f;
}

size_t __wrap_fread(void *ptr, size_t size, size_t n, FILE *stream)
{
    seam.lastRead = size * n;
    if (takeFault(Fault::readSource, stream, seam.source))
        swapDescriptor(stream, "/dev/null", O_WRONLY);
    return __real_fread(ptr, size, n, stream);
}

size_t __wrap_fwrite(const void *ptr, size_t size, size_t n, FILE *stream)
{
    if (seam.raiseOnWrite != 0 && stream == seam.destination) {
        raise(std::exchange(seam.raiseOnWrite, 0));
        seam.caughtWhenRaised = caught != 0;
    }
    if (!takeFault(Fault::writeDestination, stream, seam.destination))
        return __real_fwrite(ptr, size, n, stream);
    swapDescriptor(stream, "/dev/full", O_WRONLY);
    size_t written = __real_fwrite(ptr, size, n, stream);
    std::fflush(stream);
    return written;
}

int __wrap_fclose(FILE *stream)
{
    takeLastBufferFault(stream);
    return __real_fclose(stream);
}

int __wrap_fflush(FILE *stream)
{
    // The replacement keeps the temporary file's descriptor to the end: its
    // last buffer fails without the descriptor being swapped.
    if (stream != nullptr && takeFault(Fault::closeTemporary, stream, seam.temporary)) {
        errno = ENOSPC;
        return EOF;
    }
    takeLastBufferFault(stream);
    return __real_fflush(stream);
}

// The library syncs files with fsync, the temporary file with fdatasync,
// and may sync several at once from several threads.
static std::mutex logged;

static void logStep(const char *step)
{
    std::lock_guard<std::mutex> hold(logged);
    seam.log.push_back(step);
}

int __wrap_fsync(int fd)
{
    struct stat st {
    };
    fstat(fd, &st);
    bool directory = S_ISDIR(st.st_mode);
    logStep(directory ? "fsync directory" : "fsync file");
    if (takeFault(directory ? Fault::syncDirectory : Fault::syncDestination, nullptr, nullptr))
        return failedSync();
    if (!directory && takeFault(Fault::cutShort, nullptr, nullptr))
        __real_ftruncate(fd, 3); // as through a descriptor of someone else's
    return __real_fsync(fd);
}

int __wrap_fdatasync(int fd)
{
    logStep("fdatasync");
    if (takeFault(Fault::syncTemporary, nullptr, nullptr))
        return failedSync();
    int synced = __real_fdatasync(fd);
    char path[64], target[256] = "";
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    bool temporary = readlink(path, target, sizeof target - 1) > 0 &&
                     std::strstr(target, "/replFile") != nullptr;
    if (temporary && takeFault(Fault::cutTemporary, nullptr, nullptr))
        __real_ftruncate(fd, 3); // as through a descriptor of someone else's
    if (takeFault(Fault::swapTemporary, nullptr, nullptr)) {
        EXPECT_EQ(symlink("victim", "swapped"), 0);
        for (const auto &e : std::filesystem::directory_iterator("."))
            if (e.path().filename().string().rfind("replFile", 0) == 0)
                std::rename("swapped", e.path().c_str());
    }
    return synced;
}

ssize_t __wrap_pread(int fd, void *buf, size_t n, off_t offset)
{
    if (takeFault(Fault::readTemporary, nullptr, nullptr)) {
        errno = EIO;
        return -1;
    }
    return __real_pread(fd, buf, n, offset);
}

ssize_t __wrap_pwrite(int fd, const void *buf, size_t n, off_t offset)
{
    if (seam.raiseOnWrite != 0) {
        raise(std::exchange(seam.raiseOnWrite, 0));
        seam.caughtWhenRaised = caught != 0;
    }
    if (takeFault(Fault::writeOriginal, nullptr, nullptr)) {
        errno = ENOSPC;
        return -1;
    }
    return __real_pwrite(fd, buf, n, offset);
}

int __wrap_ftruncate(int fd, off_t length)
{
    logStep("truncate");
    if (takeFault(Fault::truncateOriginal, nullptr, nullptr)) {
        errno = EIO;
        return -1;
    }
    return __real_ftruncate(fd, length);
}

int __wrap_futimens(int fd, const struct timespec times[2])
{
    logStep("futimens");
    if (takeFault(Fault::setTimes, nullptr, nullptr)) {
        errno = EPERM;
        return -1;
    }
    return __real_futimens(fd, times);
}

int __wrap_unlink(const char *path)
{
    logStep("unlink");
    return __real_unlink(path);
}

int __wrap_stat(const char *path, struct stat *st)
{
    int result = __real_stat(path, st);
    if (std::strcmp(path, "f") == 0 && takeFault(Fault::swapName, nullptr, nullptr)) {
        std::rename("f", "f.moved");
        EXPECT_EQ(symlink("victim", "f"), 0);
    }
    return result;
}

int __wrap_open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    seam.opened.push_back(path);
    seam.openFlags.push_back(flags);
    if (seam.fault == Fault::noProc && std::strncmp(path, "/proc/", 6) == 0) {
        errno = ENOENT;
        return -1;
    }
    return __real_open(path, flags, mode);
}

int __wrap_sigprocmask(int how, const sigset_t *set, sigset_t *old)
{
    if (how == SIG_BLOCK && takeFault(Fault::appendOnHold, nullptr, nullptr)) {
        FILE *f = std::fopen("f", "a");
        std::fputs("appended\n", f);
        std::fclose(f);
    }
    return __real_sigprocmask(how, set, old);
}

int __wrap_mkostemp(char *name, int flags)
{
    int fd = __real_mkostemp(name, flags);
    if (seam.raiseAfterMkstemp && std::strncmp(name, "replFile", 8) == 0)
        raise(SIGTERM);
    return fd;
}

int __wrap_openat(int dir, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    seam.opened.push_back(path);
    seam.openFlags.push_back(flags);
    return __real_openat(dir, path, flags, mode);
}

ssize_t __wrap_copy_file_range(int in, loff_t *inOffset, int out, loff_t *outOffset, size_t length,
                               unsigned flags)
{
    if (seam.fault != Fault::none || seam.raiseOnWrite != 0 ||
        seam.kernelCopied >= seam.kernelCopyLimit) {
        errno = EXDEV;
        return -1;
    }
    length = std::min(length, seam.kernelCopyLimit - seam.kernelCopied);
    ssize_t n = __real_copy_file_range(in, inOffset, out, outOffset, length, flags);
    if (n > 0)
        seam.kernelCopied += static_cast<size_t>(n);
    return n;
}

int __wrap_utime(const char *path, const struct utimbuf *times)
{
    if (seam.utimeFailsAt > 0 && --seam.utimeFailsAt == 0) {
        errno = EPERM;
        return -1;
    }
    return __real_utime(path, times);
}
}

namespace
{

std::string str(const char *text)
{
    return text != nullptr ? text : "(null)";
}

void setTimes(const std::string &path, time_t atime, time_t mtime, long nsec)
{
    timespec t[2] = {{atime, nsec}, {mtime, nsec}};
    utimensat(AT_FDCWD, path.c_str(), t, 0);
}

// A scratch directory that is also the current directory while it lives,
// since the temporary files of a replacement go there.
class Scratch : public ::testing::Test
{
  protected:
    std::optional<ScratchDir> scratch;
    std::string home;
    void SetUp() override
    {
        seam = Seam{};
        scratch.emplace();
        home = std::filesystem::current_path();
        ASSERT_EQ(chdir(scratch->path.c_str()), 0);
    }
    void TearDown() override
    {
        seam = Seam{};
        replaceFile(replaceFileAbortFlag, nullptr, 0, nullptr);
        ASSERT_EQ(chdir(home.c_str()), 0);
        scratch.reset();
    }
};

// --- joinPath ---------------------------------------------------------------

char *joinList(const std::vector<const char *> &c)
{
    switch (c.size()) {
    case 0:
        return joinPath(nullptr, static_cast<const char *>(nullptr));
    case 1:
        return joinPath(nullptr, c[0], static_cast<const char *>(nullptr));
    case 2:
        return joinPath(nullptr, c[0], c[1], static_cast<const char *>(nullptr));
    default:
        return joinPath(nullptr, c[0], c[1], c[2], static_cast<const char *>(nullptr));
    }
}

TEST(JoinPath, JoinsAndFoldsInBothForms)
{
    struct Case {
        const char *name;
        std::vector<const char *> components;
        const char *joined;
    } cases[] = {
        {"no components", {}, ""},
        {"two plain components", {"a", "b"}, "a/b"},
        {"separators at the seam fold to one", {"dir/", "/file"}, "dir/file"},
        {"empty component passed over", {"dir", "", "file"}, "dir/file"},
        {"no leading separator after empty ones", {"", "", "a"}, "a"},
        {"root kept", {"/", "x"}, "/x"},
        {"trailing separator kept", {"usr/"}, "usr/"},
        {"only slashes give one", {"///"}, "/"},
        {"backslash becomes a slash", {"a\\b"}, "a/b"},
        {"mixed run folds to one", {"a/\\/", "\\b"}, "a/b"},
        {"dots stay", {"..", ".", "f"}, ".././f"},
    };
    for (const auto &c : cases) {
        std::vector<const char *> array = c.components;
        array.push_back(nullptr);
        char *fromArray = joinPath(array.data(), "ignored", static_cast<const char *>(nullptr));
        char *fromList = joinList(c.components);
        EXPECT_EQ(str(fromArray), c.joined) << c.name << " (array form)";
        EXPECT_EQ(str(fromList), c.joined) << c.name << " (list form)";
        std::free(fromArray);
        std::free(fromList);
    }
}

TEST(JoinPath, NoMemoryGivesNull)
{
    seam.failMallocFrom = 1;
    char *joined = joinPath(nullptr, "a", "b", static_cast<const char *>(nullptr));
    seam.failMallocFrom = SIZE_MAX;
    EXPECT_EQ(joined, nullptr);
}

// --- the decoders -----------------------------------------------------------

TEST(ErrorStrings, NumbersAndMessages)
{
    struct Case {
        const char *text;
        int number;
        const char *message;
    } cases[] = {
        {"(16) Cannot set destination_name's 'modified' date", 16,
         "Cannot set destination_name's 'modified' date"},
        {"(9) Cannot open the output file for writing", 9,
         "Cannot open the output file for writing"},
        {"(0007) x", 7, "x"},
        {"(12)no blank", 12, "(12)no blank"},
        {"(12345) five digits", -1, "five digits"},
        {"() no digits", -1, "no digits"},
        {"(12 no closing", -1, "(12 no closing"},
        {" (1) leading blank", -1, "leading blank"},
        {"x(1) y", -1, "y"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(getMFErrorNumber(c.text), c.number) << c.text;
        EXPECT_EQ(getRFErrorNumber(c.text), c.number) << c.text;
        EXPECT_STREQ(getMFErrorString(c.text), c.message) << c.text;
        EXPECT_STREQ(getRFErrorString(c.text), c.message) << c.text;
    }
    EXPECT_EQ(getMFErrorNumber(nullptr), -1);
    EXPECT_EQ(getRFErrorNumber(nullptr), -1);
    const char *text = "(1) directory";
    EXPECT_EQ(getRFErrorString(text), text + 4) << "points into the text, copies nothing";
}

// --- movefile ---------------------------------------------------------------

using MoveFile = Scratch;

TEST_F(MoveFile, MovesBytesAndTimes)
{
    struct Case {
        const char *name;
        std::function<void()> setup;
        const char *source, *destination;
        const char *landsAt;
        std::string contents;
    } cases[] = {
        {"between two places", [] { writeFile("s", "bytes\n"); }, "s", "d", "d", "bytes\n"},
        {"into a directory given with a trailing slash",
         [] {
             mkdir("dir", 0755);
             writeFile("s", "x");
         },
         "s", "dir/", "dir/s", "x"},
        {"source path's last component only",
         [] {
             mkdir("from", 0755);
             mkdir("to", 0755);
             writeFile("from/s", "y");
         },
         "from/s", "to", "to/s", "y"},
        {"backslash in the source name becomes a directory level",
         [] {
             mkdir("to", 0755);
             mkdir("to/a", 0755);
             writeFile("a\\b", "z");
         },
         "a\\b", "to", "to/a/b", "z"},
        {"empty file", [] { writeFile("s", ""); }, "s", "d", "d", ""},
        {"a larger file in several buffers", [] { writeFile("s", std::string(200000, 'q')); }, "s",
         "d", "d", std::string(200000, 'q')},
        {"the kernel's copy breaks off, the buffered copy goes on",
         [] {
             writeFile("s", std::string(100000, 'k') + std::string(100000, 'b'));
             seam.kernelCopyLimit = 100000;
         },
         "s", "d", "d", std::string(100000, 'k') + std::string(100000, 'b')},
    };
    for (const auto &c : cases) {
        std::filesystem::remove_all("to");
        std::filesystem::remove_all("dir");
        seam = Seam{};
        c.setup();
        setTimes(c.source, 1000000000, 1100000000, 0);
        EXPECT_EQ(str(movefile(c.source, c.destination)), "(null)") << c.name;
        EXPECT_EQ(seam.kernelCopied, std::min(c.contents.size(), seam.kernelCopyLimit)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(c.source)) << c.name;
        struct stat st = statOf(c.landsAt); // before reading it, which may touch its atime
        EXPECT_EQ(st.st_atime, 1000000000) << c.name;
        EXPECT_EQ(st.st_mtime, 1100000000) << c.name;
        EXPECT_EQ(readFile(c.landsAt), c.contents) << c.name;
        std::remove(c.landsAt);
    }
}

TEST_F(MoveFile, ExistingDestinationKeepsItsIdentity)
{
    writeFile("s", "new contents\n");
    setTimes("s", 1000000000, 1100000000, 999999999);
    writeFile("d", "old and longer contents\n");
    chmod("d", 0641);
    if (chown("d", 65534, 65534) != 0)
        GTEST_SKIP() << "giving a file to another owner needs root";
    ASSERT_EQ(link("d", "hardlink"), 0);
    struct stat before = statOf("d");

    EXPECT_EQ(str(movefile("s", "d")), "(null)");
    struct stat after = statOf("d");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65534u);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(readFile("hardlink"), "new contents\n");
    EXPECT_EQ(after.st_atime, 1000000000);
    EXPECT_EQ(after.st_mtime, 1100000000);
}

// What every failure leaves on disk: the source always stays; a destination
// that was there before is never removed; one the move created is removed
// when the copy into it failed.
TEST_F(MoveFile, FailuresLeaveSourceAndExistingDestination)
{
    enum Dest { absent, existing, existingDir };
    struct Case {
        const char *name;
        Dest dest;
        std::function<void()> setup; // makes "s" (or not) and arms the seam
        const char *message;
        int errnum;                   // errno after the move, 0: not looked at
        const char *destinationAfter; // contents of "d", or null: absent
    } cases[] = {
        {"missing source", existing, [] {}, "(1) Cannot get the file status of the file to move",
         ENOENT, "old"},
        {"source is a directory", existing, [] { mkdir("s", 0755); },
         "(2) Cannot move entire directories", 0, "old"},
        {"destination directory without owner write bit", existingDir,
         [] {
             writeFile("s", "new");
             chmod("d", 0555);
         },
         "(3) No write permission for destination directory", 0, nullptr},
        {"no memory for the joined name", existingDir,
         [] {
             writeFile("s", "new");
             seam.failMallocFrom = 1;
         },
         "(4) Cannot get memory for  directory + file name", 0, nullptr},
        {"source without owner read bit", existing,
         [] {
             writeFile("s", "new");
             chmod("s", 0266);
         },
         "(5) The input file is marked as no read", 0, "old"},
        {"source without owner write bit", existing,
         [] {
             writeFile("s", "new");
             chmod("s", 0466);
         },
         "(6) Cannot remove the old file; nothing done", 0, "old"},
        {"no memory for the copy buffer", existing,
         [] {
             writeFile("s", "new");
             seam.failMallocFrom = 65536;
         },
         "(7) Cannot get memory for move buffer", 0, "old"},
        {"source cannot be opened (a socket)", existing,
         [] {
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::strcpy(addr.sun_path, "s");
             bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
             close(fd);
             chmod("s", 0600);
         },
         "(8) Cannot open the input file for reading", ENXIO, "old"},
        {"read error, existing destination kept", existing,
         [] {
             writeFile("s", "new");
             seam.fault = Fault::readSource;
         },
         "(10) Error while reading the input file", EBADF, ""},
        {"read error, created destination removed", absent,
         [] {
             writeFile("s", "new");
             seam.fault = Fault::readSource;
         },
         "(10) Error while reading the input file", EBADF, nullptr},
        {"write error, existing destination kept", existing,
         [] {
             writeFile("s", std::string(100000, 'n'));
             seam.fault = Fault::writeDestination;
         },
         "(11) Error while writing the output file", ENOSPC, ""},
        {"write error, created destination removed", absent,
         [] {
             writeFile("s", std::string(100000, 'n'));
             seam.fault = Fault::writeDestination;
         },
         "(11) Error while writing the output file", ENOSPC, nullptr},
        {"close of the destination fails", existing,
         [] {
             writeFile("s", "new");
             seam.fault = Fault::closeDestination;
         },
         "(12) Error while closing the output file", ENOSPC, ""},
        {"sync of the destination fails: the source stays", existing,
         [] {
             writeFile("s", "new");
             seam.fault = Fault::syncDestination;
         },
         "(12) Error while closing the output file", EIO, "new"},
        {"destination is the source under another name", existing,
         [] {
             std::remove("d");
             writeFile("s", "new");
             EXPECT_EQ(link("s", "d"), 0);
         },
         "(17) Source and destination are the same file; nothing done", 0, "new"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove_all("s");
        std::filesystem::remove_all("d");
        seam = Seam{};
        if (c.dest == existing)
            writeFile("d", "old");
        if (c.dest == existingDir)
            mkdir("d", 0755);
        std::string sourceBefore;
        c.setup();
        bool sourceWasFile = std::filesystem::is_regular_file("s");
        if (sourceWasFile)
            sourceBefore = readFile("s");
        errno = 0;
        std::string message = str(movefile("s", "d"));
        int errnum = errno;
        seam = Seam{};
        EXPECT_EQ(message, c.message) << c.name;
        if (c.errnum != 0) {
            EXPECT_EQ(errnum, c.errnum) << c.name << ": " << std::strerror(errnum);
        }
        if (sourceWasFile) {
            EXPECT_TRUE(std::filesystem::is_regular_file("s")) << c.name;
            EXPECT_EQ(readFile("s"), sourceBefore) << c.name;
        }
        if (c.dest == existingDir)
            EXPECT_FALSE(std::filesystem::exists("d/s")) << c.name;
        else if (c.destinationAfter == nullptr)
            EXPECT_FALSE(std::filesystem::exists("d")) << c.name;
        else
            EXPECT_TRUE(std::filesystem::is_regular_file("d") &&
                        readFile("d") == c.destinationAfter)
                << c.name;
        chmod("d", 0755);
    }
}

TEST_F(MoveFile, TimesThatCannotBeSetLeaveACompleteCopy)
{
    writeFile("s", "new");
    seam.utimeFailsAt = 1;
    EXPECT_EQ(str(movefile("s", "d")), "(16) Cannot set destination_name's 'modified' date");
    EXPECT_FALSE(std::filesystem::exists("s"));
    EXPECT_EQ(readFile("d"), "new");
}

// Times that cannot be set show that the move got past the sync of the
// destination, and leave the device's own times alone.
TEST_F(MoveFile, DeviceDestinationHasNothingToSync)
{
    writeFile("s", "new");
    seam.utimeFailsAt = 1;
    EXPECT_EQ(str(movefile("s", "/dev/null")),
              "(16) Cannot set destination_name's 'modified' date");
    EXPECT_FALSE(std::filesystem::exists("s"));
}

// The buffer size is seen in the first read; that read then fails, so no
// 100 MiB are copied.
TEST_F(MoveFile, BufferGrowsFromOneHundredMebibytes)
{
    struct Case {
        const char *name;
        off_t size;
        size_t failMallocFrom;
        size_t buffer;
    } cases[] = {
        {"one byte below", 104857599, SIZE_MAX, 65536},
        {"at the boundary", 104857600, SIZE_MAX, 536870912},
        {"large buffer not to be had", 104857600, 536870912, 65536},
    };
    for (const auto &c : cases) {
        writeFile("s", "");
        ASSERT_EQ(truncate("s", c.size), 0);
        seam = Seam{};
        seam.failMallocFrom = c.failMallocFrom;
        seam.fault = Fault::readSource;
        EXPECT_EQ(str(movefile("s", "d")), "(10) Error while reading the input file") << c.name;
        EXPECT_EQ(seam.lastRead, c.buffer) << c.name;
        EXPECT_FALSE(std::filesystem::exists("d")) << c.name;
        std::remove("s");
    }
}

// --- replaceFile ------------------------------------------------------------

using ReplaceFile = Scratch;

const std::string original = "the original\n";

// Starts, writes text, and returns the result of the start.
std::string startAndWrite(const char *name, const std::string &text, int preserve = 0,
                          const char *mode = "w")
{
    FILE *out = nullptr;
    const char *started = replaceFile(name, mode, preserve, &out);
    if (started == nullptr)
        std::fputs(text.c_str(), out);
    return str(started);
}

void removeLists()
{
    for (const auto &l : lists("."))
        std::remove(l.c_str());
}

std::string finish()
{
    return str(replaceFile(nullptr, nullptr, 0, nullptr));
}

std::string abortReplacement()
{
    return str(replaceFile(replaceFileAbortFlag, nullptr, 0, nullptr));
}

TEST_F(ReplaceFile, RefusedStartsChangeNothing)
{
    struct Case {
        const char *name;
        const char *file;
        std::function<void()> setup = [] {};
        const char *message;
        const char *mode = "w";
        // Run from /proc, where no one may create a file: root may write
        // anywhere else it has permission bits for.
        bool fromProc = false;
    } cases[] = {
        {.name = "name ending in a slash",
         .file = "d/",
         .setup = [] { mkdir("d", 0755); },
         .message = "(1) Name must not end in /"},
        {.name = "empty name", .file = "", .message = "(1) Cannot find [stat()] the file"},
        {.name = "missing file", .file = "nope", .message = "(1) Cannot find [stat()] the file"},
        {.name = "dangling symbolic link",
         .file = "link",
         .setup = [] { EXPECT_EQ(symlink("nowhere", "link"), 0); },
         .message = "(1) Cannot find [stat()] the file"},
        {.name = "FIFO",
         .file = "fifo",
         .setup = [] { mkfifo("fifo", 0644); },
         .message = "(1) FIFO/pipe"},
        {.name = "character device", .file = "/dev/null", .message = "(1) character device"},
        {.name = "directory",
         .file = "d",
         .setup = [] { mkdir("d", 0755); },
         .message = "(1) directory"},
        {.name = "owner read bit clear",
         .file = "f",
         .setup =
             [] {
                 writeFile("f", original);
                 chmod("f", 0266);
             },
         .message = "(1) do not have read permission"},
        {.name = "owner write bit clear",
         .file = "f",
         .setup =
             [] {
                 writeFile("f", original);
                 chmod("f", 0444);
             },
         .message = "(1) do not have write permission"},
        {.name = "no memory for the name",
         .file = "f",
         .setup =
             [] {
                 writeFile("f", original);
                 seam.failMallocFrom = 1;
             },
         .message = "(2) Insufficient memory"},
        {.name = "no temporary file in the current directory",
         .file = "f",
         .setup = [] { writeFile("f", original); },
         .message = "(3) Cannot open a temporary file for read/write access",
         .fromProc = true},
        {.name = "stream mode refused",
         .file = "f",
         .setup = [] { writeFile("f", original); },
         .message = "(4) Cannot fdopen() temporary file's file descriptor",
         .mode = "nonsense"},
    };
    for (const auto &c : cases) {
        seam = Seam{};
        c.setup();
        std::string here = std::filesystem::current_path();
        std::string file = c.file;
        if (c.fromProc) {
            file = here + "/" + file;
            ASSERT_EQ(chdir("/proc"), 0);
        }
        std::string message = startAndWrite(file.c_str(), "new", 0, c.mode);
        seam = Seam{};
        ASSERT_EQ(chdir(here.c_str()), 0);
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(temps("."), std::vector<std::string>{}) << c.name;
        if (std::filesystem::is_regular_file("f")) {
            chmod("f", 0644);
            EXPECT_EQ(readFile("f"), original) << c.name;
        }
        EXPECT_EQ(abortReplacement(), "(null)") << c.name << ": nothing open to abort";
        std::filesystem::remove_all("f");
        std::filesystem::remove_all("d");
    }
}

TEST_F(ReplaceFile, FinishKeepsIdentityAndOptionallyTimes)
{
    for (int preserve : {0, 1}) {
        writeFile("f", original);
        chmod("f", 0640);
        if (chown("f", 65534, 65534) != 0)
            GTEST_SKIP() << "giving a file to another owner needs root";
        ASSERT_EQ(link("f", "hardlink"), 0);
        setTimes("f", 1000000000, 1100000000, 600000000);
        struct stat before = statOf("f");
        writeFile("built", "made from the original just now\n");
        timespec built = statOf("built").st_mtim;

        EXPECT_EQ(startAndWrite("f", "converted\n", preserve), "(null)");
        EXPECT_EQ(readFile("f"), original) << "start leaves the file alone";
        EXPECT_EQ(finish(), "(null)");

        struct stat after = statOf("f");
        EXPECT_EQ(readFile("hardlink"), "converted\n");
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, 65534u);
        EXPECT_EQ(after.st_nlink, 2u);
        if (preserve) {
            EXPECT_EQ(after.st_atim.tv_sec, 1000000000);
            EXPECT_EQ(after.st_mtim.tv_sec, 1100000000);
            EXPECT_EQ(after.st_atim.tv_nsec, 600000000);
            EXPECT_EQ(after.st_mtim.tv_nsec, 600000000);
        } else {
            // Newer than anything made from the old text before it.
            EXPECT_TRUE(
                after.st_mtim.tv_sec > built.tv_sec ||
                (after.st_mtim.tv_sec == built.tv_sec && after.st_mtim.tv_nsec >= built.tv_nsec));
        }
        EXPECT_EQ(temps("."), std::vector<std::string>{});
        EXPECT_EQ(finish(), "(8) No file replacement is open");
        std::remove("f");
        std::remove("hardlink");
        std::remove("built");
    }
}

TEST_F(ReplaceFile, SymbolicLinkIsFollowed)
{
    writeFile("target", original);
    EXPECT_EQ(symlink("target", "link"), 0);
    EXPECT_EQ(startAndWrite("link", "converted\n"), "(null)");
    EXPECT_EQ(finish(), "(null)");
    EXPECT_EQ(readFile("target"), "converted\n");
    EXPECT_TRUE(std::filesystem::is_symlink("link"));
    EXPECT_EQ(temps("."), std::vector<std::string>{});
}

TEST_F(ReplaceFile, AbortLeavesTheOriginal)
{
    writeFile("f", original);
    struct stat before = statOf("f");
    EXPECT_EQ(startAndWrite("f", "converted\n"), "(null)");
    EXPECT_EQ(temps(".").size(), 1u);
    EXPECT_EQ(abortReplacement(), "(null)");
    EXPECT_EQ(readFile("f"), original);
    EXPECT_EQ(statOf("f").st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(temps("."), std::vector<std::string>{});
    EXPECT_EQ(abortReplacement(), "(null)") << "a second abort does nothing";
    EXPECT_EQ(finish(), "(8) No file replacement is open");
}

TEST_F(ReplaceFile, OneReplacementAtATime)
{
    writeFile("f", original);
    writeFile("g", original);
    EXPECT_EQ(startAndWrite("f", "converted\n"), "(null)");
    EXPECT_EQ(startAndWrite("g", "other\n"), "(7) Another file replacement is already open");
    EXPECT_EQ(temps(".").size(), 1u);
    EXPECT_EQ(finish(), "(null)");
    EXPECT_EQ(readFile("f"), "converted\n");
    EXPECT_EQ(readFile("g"), original);
}

TEST_F(ReplaceFile, AbortNameIsAnOrdinaryNameForAStart)
{
    writeFile(replaceFileAbortFlag, original);
    EXPECT_EQ(startAndWrite(replaceFileAbortFlag, "converted\n"), "(null)");
    EXPECT_EQ(finish(), "(null)");
    EXPECT_EQ(readFile(replaceFileAbortFlag), "converted\n");
}

// A failed finish: the new contents are never lost. Either the original is
// untouched, or the temporary file named in the message still holds them.
TEST_F(ReplaceFile, FailedFinishLosesNothing)
{
    enum Original { unchanged, mayBeDamaged, newContents };
    struct Case {
        const char *name;
        Fault fault;
        std::string message; // "%s" stands for the temporary file's name
        Original original;
        bool temporaryKept = false; // holding the new contents
        bool damaged = false;       // replaceFileDamagedOriginal says so
        int preserve = 0;
        std::string text = std::string(100000, 'c'); // what the replacement writes
    } cases[] = {
        {.name = "temporary stream fails on close (its last buffer)",
         .fault = Fault::closeTemporary,
         .message = "(9) Error while writing the temporary file: No space left on device: "
                    "original file unchanged",
         .original = unchanged,
         .text = "short\n"},
        {.name = "syncing the temporary file fails",
         .fault = Fault::syncTemporary,
         .message = "(9) Error while writing the temporary file: Input/output error: original "
                    "file unchanged",
         .original = unchanged},
        {.name = "syncing the current directory fails",
         .fault = Fault::syncDirectory,
         .message = "(9) Error while writing the temporary file: Input/output error: original "
                    "file unchanged",
         .original = unchanged},
        {.name = "reading the temporary file fails",
         .fault = Fault::readTemporary,
         .message = "(5) Error while moving a temporary file \"%s\"to file name \"f\": Error "
                    "while reading the input file: Input/output error: original file may be "
                    "damaged or lost",
         .original = mayBeDamaged,
         .temporaryKept = true,
         .damaged = true},
        {.name = "emptying the original fails",
         .fault = Fault::truncateOriginal,
         .message = "(5) Error while moving a temporary file \"%s\"to file name \"f\": Error "
                    "while writing the output file: Input/output error: original file may be "
                    "damaged or lost",
         .original = mayBeDamaged,
         .temporaryKept = true,
         .damaged = true},
        {.name = "writing the original fails",
         .fault = Fault::writeOriginal,
         .message = "(5) Error while moving a temporary file \"%s\"to file name \"f\": Error "
                    "while writing the output file: No space left on device: original file may "
                    "be damaged or lost",
         .original = mayBeDamaged,
         .temporaryKept = true,
         .damaged = true},
        {.name = "syncing the original fails",
         .fault = Fault::syncDestination,
         .message = "(5) Error while moving a temporary file \"%s\"to file name \"f\": Error "
                    "while closing the output file: Input/output error: original file may be "
                    "damaged or lost",
         .original = mayBeDamaged,
         .temporaryKept = true,
         .damaged = true},
        {.name = "someone cuts the original short before its sync",
         .fault = Fault::cutShort,
         .message = "(11) File changed by someone else during the copy back: the converted "
                    "text is in \"%s\"",
         .original = mayBeDamaged,
         .temporaryKept = true,
         .damaged = true},
        {.name = "the original's times cannot be set back",
         .fault = Fault::setTimes,
         .message = "(6) Cannot set original file date",
         .original = newContents,
         .preserve = 1},
    };
    for (const auto &c : cases) {
        seam = Seam{};
        writeFile("f", original);
        ASSERT_EQ(startAndWrite("f", c.text, c.preserve), "(null)") << c.name;
        std::vector<std::string> made = temps(".");
        ASSERT_EQ(made.size(), 1u);
        seam.fault = c.fault;
        std::string message = finish();
        int damaged = replaceFileDamagedOriginal();
        seam = Seam{};
        EXPECT_EQ(damaged != 0, c.damaged) << c.name;
        std::string expected = c.message;
        if (auto at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, made[0]);
        EXPECT_EQ(message, expected) << c.name;
        switch (c.original) {
        case unchanged:
            EXPECT_EQ(readFile("f"), original) << c.name;
            break;
        case mayBeDamaged:
            EXPECT_TRUE(std::filesystem::is_regular_file("f")) << c.name;
            break;
        case newContents:
            EXPECT_EQ(readFile("f"), c.text) << c.name;
            break;
        }
        if (c.temporaryKept) {
            EXPECT_EQ(temps("."), made) << c.name;
            EXPECT_EQ(readFile(made[0]), c.text) << c.name;
        } else {
            EXPECT_EQ(temps("."), std::vector<std::string>{}) << c.name;
        }
        EXPECT_EQ(abortReplacement(), "(null)") << c.name;
        EXPECT_EQ(temps(".").size(), c.temporaryKept ? 1u : 0u) << c.name << ": abort after finish";
        // A damaged file's list stays, for a recovery to pair it with its text.
        EXPECT_EQ(lists(".").size(), c.damaged ? 1u : 0u) << c.name;
        for (const auto &t : temps("."))
            std::remove(t.c_str());
        removeLists();
    }
}

// Someone else's change made during the conversion is kept: the converted
// text, made from the old contents, is dropped. Reading the file is no change.
TEST_F(ReplaceFile, FileChangedMeanwhileIsNotReplaced)
{
    const char *changed = "(10) File changed while being converted: not replaced";
    auto withTimesOf = [](const char *path, const struct stat &st) {
        timespec t[2] = {st.st_atim, st.st_mtim};
        utimensat(AT_FDCWD, path, t, 0);
    };
    struct Case {
        const char *name;
        std::function<void()> change;
        const char *message;
        const char *after; // contents of "f" afterwards, null: absent
    } cases[] = {
        {"read meanwhile", [] { readFile("f"); }, nullptr, "converted\n"},
        {"appended to", [] { std::ofstream("f", std::ios::app) << "more\n"; }, changed,
         "the original\nmore\n"},
        {"modification time one nanosecond later",
         [] { setTimes("f", 1000000000, 1100000000, 501); }, changed, "the original\n"},
        {"another file of the same size and times renamed over it",
         [&] {
             writeFile("g", "THE ORIGINAL\n");
             withTimesOf("g", statOf("f"));
             std::rename("g", "f");
         },
         changed, "THE ORIGINAL\n"},
        {"removed", [] { std::remove("f"); }, changed, nullptr},
    };
    for (const auto &c : cases) {
        writeFile("f", original);
        setTimes("f", 1000000000, 1100000000, 500);
        ASSERT_EQ(startAndWrite("f", "converted\n"), "(null)") << c.name;
        c.change();
        EXPECT_EQ(finish(), str(c.message)) << c.name;
        EXPECT_EQ(replaceFileDamagedOriginal(), 0) << c.name;
        if (c.after == nullptr)
            EXPECT_FALSE(std::filesystem::exists("f")) << c.name;
        else
            EXPECT_EQ(readFile("f"), c.after) << c.name;
        EXPECT_EQ(temps("."), std::vector<std::string>{}) << c.name;
        std::remove("f");
    }
}

// A batch: files finished together, the first n of them at a time; the
// same file twice in one batch (here under a second name) is refused until
// the batch that holds it is finished.
TEST_F(ReplaceFile, BatchesFinishTheirFirstFiles)
{
    for (const char *name : {"f", "g", "h"})
        writeFile(name, original);
    EXPECT_EQ(symlink("h", "link"), 0);
    auto start = [](const char *name, const char *text) {
        FILE *out = nullptr, *in = nullptr;
        const char *started = replaceBatchStart(name, "w", 0, &out, &in);
        if (started == nullptr) {
            EXPECT_NE(in, nullptr) << name;
            std::fputs(text, out);
        }
        return str(started);
    };
    EXPECT_EQ(start("f", "F\n"), "(null)");
    EXPECT_EQ(start("g", "G\n"), "(null)");
    EXPECT_EQ(start("h", "H\n"), "(null)");
    EXPECT_EQ(start("link", "again\n"), "(12) The file is already in this batch");
    EXPECT_EQ(replaceBatchCount(), 3);
    EXPECT_EQ(temps(".").size(), 3u);

    replaceBatchFinish(2);
    int damaged = -1;
    EXPECT_EQ(str(replaceBatchResult(0, &damaged)), "(null)");
    EXPECT_EQ(damaged, 0);
    EXPECT_EQ(str(replaceBatchResult(1, &damaged)), "(null)");
    EXPECT_EQ(str(replaceBatchResult(2, &damaged)), "(8) No file replacement is open");
    EXPECT_EQ(readFile("f"), "F\n");
    EXPECT_EQ(readFile("g"), "G\n");
    EXPECT_EQ(readFile("h"), original) << "still open";
    EXPECT_EQ(replaceBatchCount(), 1);

    EXPECT_EQ(start("f", "F again\n"), "(null)");
    replaceBatchDrop();
    EXPECT_EQ(readFile("f"), "F\n") << "dropped";
    replaceBatchFinish(replaceBatchCount());
    EXPECT_EQ(str(replaceBatchResult(0, &damaged)), "(null)");
    EXPECT_EQ(readFile("h"), "H\n");
    EXPECT_EQ(replaceBatchCount(), 0);
    EXPECT_EQ(temps("."), std::vector<std::string>{});
}

// Someone who may write the directories renames things between two steps
// of a finish: whatever comes under the names, the replacement writes only
// the file it opened and reads only the temporary file it made.
TEST_F(ReplaceFile, NamesSwappedMeanwhileLeadNowhere)
{
    struct Case {
        const char *name;
        Fault swap;
        std::string message; // "%s" stands for the temporary file's name
        const char *moved;   // what "f.moved" holds, null: absent
        const char *f;       // what "f" leads to (the victim when a link)
        const char *kept;    // what the temporary file holds, null: removed
    } cases[] = {
        // The file got the new text; its name leads elsewhere now.
        {"the file's name, after it was compared", Fault::swapName,
         "(15) File replaced during the copy back: the converted text is in \"%s\"", "converted\n",
         "secret\n", "converted\n"},
        // Without a name of its own the new text would not survive a crash:
        // the file is not emptied.
        {"the temporary file's name, after its sync", Fault::swapTemporary,
         "(5) Error while moving a temporary file \"%s\"to file name \"f\": The temporary file "
         "was removed, replaced or cut short: Stale file handle: original file may be damaged or "
         "lost",
         nullptr, "the original\n", nullptr},
    };
    for (const auto &c : cases) {
        writeFile("victim", "secret\n");
        writeFile("f", original);
        ASSERT_EQ(startAndWrite("f", "converted\n"), "(null)") << c.name;
        std::vector<std::string> made = temps(".");
        ASSERT_EQ(made.size(), 1u);
        seam.fault = c.swap;
        std::string expected = c.message;
        expected.replace(expected.find("%s"), 2, made[0]);
        EXPECT_EQ(finish(), expected) << c.name;
        EXPECT_EQ(seam.fault, Fault::none) << c.name << ": the swap happened";
        EXPECT_EQ(readFile("victim"), "secret\n") << c.name;
        EXPECT_EQ(readFile("f"), c.f) << c.name;
        if (c.moved != nullptr) {
            EXPECT_EQ(readFile("f.moved"), c.moved) << c.name;
        }
        for (const auto &t : temps(".")) {
            if (c.kept != nullptr && !std::filesystem::is_symlink(t))
                EXPECT_EQ(readFile(t), c.kept) << c.name;
            else
                EXPECT_TRUE(std::filesystem::is_symlink(t)) << c.name << ": only the planted link";
            std::remove(t.c_str());
        }
        for (const char *name : {"f", "f.moved", "victim"})
            std::remove(name);
        removeLists();
    }
}

// Each name on the way to the file is opened once (a link's text is a
// name too), the temporary file's never: mkstemp opens it.
TEST_F(ReplaceFile, NamesAreOpenedOnce)
{
    writeFile("f", original);
    EXPECT_EQ(symlink("f", "link"), 0);
    for (const char *name : {"f", "link"}) {
        seam = Seam{};
        ASSERT_EQ(startAndWrite(name, "converted\n"), "(null)");
        std::string temporary = temps(".").at(0);
        ASSERT_EQ(finish(), "(null)");
        std::vector<std::string> byName;
        for (const auto &o : seam.opened)
            if (o.rfind("/proc/", 0) != 0 && o != ".")
                byName.push_back(o);
        std::vector<std::string> expected = {name};
        if (std::string(name) == "link")
            expected.push_back("f");
        EXPECT_EQ(byName, expected) << name;
        EXPECT_EQ(std::count(seam.opened.begin(), seam.opened.end(), temporary), 0) << name;
    }
}

// The order that keeps the new text safe through a power cut: the temporary
// file's data, then its name, are durable before the file is emptied; the
// restored times go to the disk with the text; the temporary file goes last,
// and its removal is made durable too.
TEST_F(ReplaceFile, DurableInOrder)
{
    struct Case {
        int preserve;
        std::vector<std::string> log;
    } cases[] = {
        // The temporary file's and the list's data, the directory; then the
        // file; then the temporary file's and the list's removal.
        {0,
         {"fdatasync", "fdatasync", "fsync directory", "truncate", "fsync file", "unlink", "unlink",
          "fsync directory"}},
        {1,
         {"fdatasync", "fdatasync", "fsync directory", "truncate", "futimens", "fsync file",
          "unlink", "unlink", "fsync directory"}},
    };
    for (const auto &c : cases) {
        writeFile("f", original);
        ASSERT_EQ(startAndWrite("f", "converted\n", c.preserve), "(null)");
        seam.log.clear();
        ASSERT_EQ(finish(), "(null)");
        // The temporary file, the list and the directory are synced
        // together, in any order.
        if (seam.log.size() >= 3)
            std::sort(seam.log.begin(), seam.log.begin() + 3);
        EXPECT_EQ(seam.log, c.log) << "preserve " << c.preserve;
    }
}

// Without /proc the file is opened by name once more, and must be the one
// checked at start.
TEST_F(ReplaceFile, WithoutProcTheNameMustLeadToTheSameFile)
{
    writeFile("f", original);
    seam.fault = Fault::noProc;
    ASSERT_EQ(startAndWrite("f", "converted\n"), "(null)");
    EXPECT_NE(replaceFileInput(), nullptr);
    EXPECT_EQ(std::count(seam.opened.begin(), seam.opened.end(), "f"), 2) << "by name again";
    // ... neither through a link nor into a FIFO's or device's open.
    auto again = std::find(std::find(seam.opened.begin(), seam.opened.end(), "f") + 1,
                           seam.opened.end(), "f");
    ASSERT_NE(again, seam.opened.end());
    int flags = seam.openFlags.at(static_cast<size_t>(again - seam.opened.begin()));
    EXPECT_EQ(flags & (O_NOFOLLOW | O_NONBLOCK), O_NOFOLLOW | O_NONBLOCK);
    EXPECT_EQ(finish(), "(null)");
    EXPECT_EQ(readFile("f"), "converted\n");
}

// A symbolic link planted by a third user does not lead root into a file
// that is neither root's nor the link owner's; links of the caller, or of
// the file's owner, are followed.
TEST_F(ReplaceFile, LinksOfOtherUsers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving links to other owners needs root";
    struct Case {
        const char *name;
        uid_t linkOwner, fileOwner;
        const char *message;
        bool onTheWay = false; // a link to the file's directory: "link/target"
    } cases[] = {
        {"the caller's link to another's file", 0, 65534, nullptr},
        {"a link of the file's owner", 65534, 65534, nullptr},
        {"another user's link to the caller's file", 65534, 0,
         "(1) symbolic link owned by another user"},
        {"a third user's link", 65533, 65534, "(1) symbolic link owned by another user"},
        {"another user's link to the caller's directory, on the way", 65534, 0,
         "(1) symbolic link owned by another user", true},
        {"a link of the directory's owner, on the way", 65534, 65534, nullptr, true},
        {"the caller's link to another's directory, on the way", 0, 65534, nullptr, true},
    };
    for (const auto &c : cases) {
        const char *file = c.onTheWay ? "dir/target" : "target";
        if (c.onTheWay) {
            ASSERT_EQ(mkdir("dir", 0755), 0);
            ASSERT_EQ(chown("dir", c.fileOwner, c.fileOwner), 0);
        }
        writeFile(file, original);
        ASSERT_EQ(chown(file, c.fileOwner, c.fileOwner), 0);
        EXPECT_EQ(symlink(c.onTheWay ? "dir" : "target", "link"), 0);
        ASSERT_EQ(lchown("link", c.linkOwner, c.linkOwner), 0);
        std::string message = startAndWrite(c.onTheWay ? "link/target" : "link", "converted\n");
        EXPECT_EQ(message, str(c.message == nullptr ? "(null)" : c.message)) << c.name;
        if (c.message == nullptr) {
            EXPECT_EQ(finish(), "(null)") << c.name;
            EXPECT_EQ(readFile(file), "converted\n") << c.name;
        } else {
            EXPECT_EQ(readFile(file), original) << c.name;
            EXPECT_EQ(temps("."), std::vector<std::string>{}) << c.name;
        }
        std::remove("link");
        std::remove(file);
        rmdir("dir");
    }
}

// The signals that end a program by default wait while the original is
// being rewritten; the caller's own mask comes back, whatever the outcome.
volatile sig_atomic_t temporaryThereWhenCaught;
char temporaryName[sizeof "replFileXXXXXX"];

void onSignal(int number)
{
    caught = number;
    temporaryThereWhenCaught = access(temporaryName, F_OK) == 0;
}

TEST_F(ReplaceFile, SignalsRaisedDuringTheMoveWaitForItsEnd)
{
    struct Case {
        int number;
        bool heldBack;
    } cases[] = {
        {SIGHUP, true},  {SIGINT, true},  {SIGQUIT, true},   {SIGTERM, true},   {SIGUSR1, true},
        {SIGUSR2, true}, {SIGALRM, true}, {SIGVTALRM, true}, {SIGPROF, true},   {SIGXCPU, true},
        {SIGXFSZ, true}, {SIGPIPE, true}, {SIGRTMIN, true},  {SIGWINCH, false}, {SIGCHLD, false},
    };
    for (const auto &c : cases) {
        struct sigaction handler {
        }, before{};
        handler.sa_handler = onSignal;
        sigaction(c.number, &handler, &before);
        caught = 0;
        writeFile("f", original);
        ASSERT_EQ(startAndWrite("f", "converted\n"), "(null)");
        std::strcpy(temporaryName, temps(".").at(0).c_str());
        seam.raiseOnWrite = c.number;
        std::string message = finish();
        bool caughtAtOnce = seam.caughtWhenRaised;
        seam = Seam{};
        sigaction(c.number, &before, nullptr);

        EXPECT_EQ(message, "(null)") << strsignal(c.number);
        EXPECT_EQ(caught, c.number)
            << strsignal(c.number) << ": delivered by the time finish returns";
        EXPECT_EQ(caughtAtOnce, !c.heldBack) << strsignal(c.number);
        EXPECT_EQ(temporaryThereWhenCaught != 0, !c.heldBack)
            << strsignal(c.number) << ": the temporary file is gone first";
        EXPECT_EQ(readFile("f"), "converted\n") << strsignal(c.number);
    }
}

TEST_F(ReplaceFile, FinishRestoresTheCallersSignalMask)
{
    const int watched[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGALRM, SIGPIPE, SIGWINCH};
    const std::vector<int> masks[] = {{}, {SIGUSR1}, {SIGINT}, {SIGHUP, SIGINT, SIGQUIT, SIGTERM}};
    struct Outcome {
        const char *name;
        Fault fault;
        const char *messageStart;
    } outcomes[] = {
        {"success", Fault::none, "(null)"},
        {"failed copy back", Fault::writeOriginal, "(5)"},
        {"temporary file not synced", Fault::syncTemporary, "(9)"},
    };
    sigset_t saved;
    sigprocmask(SIG_SETMASK, nullptr, &saved);
    for (const auto &mask : masks) {
        for (const auto &o : outcomes) {
            sigset_t set;
            sigemptyset(&set);
            for (int number : mask)
                sigaddset(&set, number);
            writeFile("f", std::string(100000, 'o'));
            ASSERT_EQ(startAndWrite("f", std::string(100000, 'n')), "(null)");
            sigprocmask(SIG_SETMASK, &set, nullptr);
            seam.fault = o.fault;
            std::string message = finish();
            sigset_t after;
            sigprocmask(SIG_SETMASK, &saved, &after);
            seam = Seam{};
            EXPECT_EQ(message.rfind(o.messageStart, 0), 0u) << o.name << ": " << message;
            for (int number : watched)
                EXPECT_EQ(sigismember(&after, number), sigismember(&set, number))
                    << o.name << ", " << mask.size() << " blocked: " << strsignal(number);
            for (const auto &t : temps("."))
                std::remove(t.c_str());
        }
    }
}

// A destination that cannot be opened for writing although its owner may
// write it: a read-only mount refuses even root.
TEST_F(ReplaceFile, UnwritableOriginalKeepsTheNewContentsInTheTemporaryFile)
{
    mkdir("ro", 0755);
    writeFile("ro/f", original);
    if (mount("ro", "ro", nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "a read-only bind mount needs root and mount rights: "
                     << std::strerror(errno);
    if (mount(nullptr, "ro", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        umount("ro");
        GTEST_SKIP() << "cannot make the bind mount read-only: " << std::strerror(errno);
    }
    EXPECT_EQ(startAndWrite("ro/f", "converted\n"), "(null)");
    std::vector<std::string> made = temps(".");
    std::string message = finish();
    umount("ro");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(message, "(5) Error while moving a temporary file \"" + made[0] +
                           "\"to file name \"ro/f\": Cannot open the output file for writing: "
                           "Read-only file system: original file may be damaged or lost");
    EXPECT_EQ(readFile("ro/f"), original);
    EXPECT_EQ(readFile(made[0]), "converted\n");
}

} // namespace

// What must hold is checked right before the file is emptied: a change made
// after the finish began, a temporary file cut short after its sync, or no
// memory for the copy leaves the file as it was.
TEST_F(ReplaceFile, LastChecksBeforeTheFileIsEmptied)
{
    struct Case {
        const char *name;
        Fault fault;
        std::string message; // "%s" stands for the temporary file's name
        std::string file;    // what "f" holds afterwards
        const char *kept;    // what the temporary file holds, null: removed
    } cases[] = {
        {"someone appends to the file as the copy back begins", Fault::appendOnHold,
         "(10) File changed while being converted: not replaced", original + "appended\n", nullptr},
        {"someone cuts the temporary file short after its sync", Fault::cutTemporary,
         "(5) Error while moving a temporary file \"%s\"to file name \"f\": The temporary file "
         "was removed, replaced or cut short: Stale file handle: original file may be damaged or "
         "lost",
         original, "con"},
        {"no memory for the copy", Fault::noCopyMemory,
         "(5) Error while moving a temporary file \"%s\"to file name \"f\": Cannot get memory for "
         "move buffer: Cannot allocate memory: original file may be damaged or lost",
         original, "converted\n"},
    };
    for (const auto &c : cases) {
        seam = Seam{};
        writeFile("f", original);
        ASSERT_EQ(startAndWrite("f", "converted\n"), "(null)") << c.name;
        std::vector<std::string> made = temps(".");
        ASSERT_EQ(made.size(), 1u);
        seam.fault = c.fault;
        std::string message = finish();
        int damaged = replaceFileDamagedOriginal();
        seam = Seam{};
        std::string expected = c.message;
        if (auto at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, made[0]);
        EXPECT_EQ(message, expected) << c.name;
        EXPECT_EQ(damaged, 0) << c.name;
        EXPECT_EQ(readFile("f"), c.file) << c.name;
        if (c.kept != nullptr)
            EXPECT_EQ(readFile(made[0]), c.kept) << c.name;
        else
            EXPECT_EQ(temps("."), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(lists("."), std::vector<std::string>{}) << c.name;
        std::remove(made[0].c_str());
    }
}

// A change of mode made while the file converts stays: only the
// set-user-ID and set-group-ID bits that writing cleared come back.
TEST_F(ReplaceFile, ModeChangedMeanwhileStays)
{
    struct Case {
        const char *name;
        mode_t atStart, meanwhile;
    } cases[] = {
        {"permissions narrowed", 0644, 0600},
        {"set-user-ID bit removed", 04755, 0755},
        {"set-group-ID bit added", 0755, 02755},
    };
    for (const auto &c : cases) {
        writeFile("f", original);
        ASSERT_EQ(chmod("f", c.atStart), 0);
        ASSERT_EQ(startAndWrite("f", "converted\n"), "(null)") << c.name;
        ASSERT_EQ(chmod("f", c.meanwhile), 0);
        EXPECT_EQ(finish(), "(null)") << c.name;
        struct stat st;
        ASSERT_EQ(stat("f", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.meanwhile) << c.name;
        EXPECT_EQ(readFile("f"), "converted\n") << c.name;
        std::remove("f");
    }
}

// A terminating signal that comes right after a temporary file is made
// waits until the file is registered for removal: none is left behind.
TEST_F(ReplaceFile, SignalAsTheTemporaryIsMadeLeavesNothing)
{
    writeFile("f", original);
    EXPECT_EXIT(
        {
            seam.raiseAfterMkstemp = true;
            FILE *out = nullptr;
            replaceFile("f", "w", 0, &out);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(temps("."), std::vector<std::string>{});
    EXPECT_EQ(lists("."), std::vector<std::string>{});
    EXPECT_EQ(readFile("f"), original);
}

// A new text that is the file's own is not written: no truncation, no sync,
// and the file keeps its inode, size and times to the nanosecond.
TEST_F(ReplaceFile, UnchangedTextIsNotWritten)
{
    for (int preserve : {0, 1}) {
        writeFile("f", original);
        struct stat before, after;
        ASSERT_EQ(stat("f", &before), 0);
        ASSERT_EQ(startAndWrite("f", original, preserve), "(null)");
        seam.log.clear();
        EXPECT_EQ(finish(), "(null)");
        // Only the temporary file and its list go.
        EXPECT_EQ(seam.log, (std::vector<std::string>{"unlink", "unlink"}));
        ASSERT_EQ(stat("f", &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        EXPECT_EQ(temps("."), std::vector<std::string>{});
        EXPECT_EQ(lists("."), std::vector<std::string>{});
    }
}
