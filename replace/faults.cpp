// faults.cpp: the wrapped C library functions of the replace tests, and
// the log of the calls that make data and names durable.
#include "replace/faults.h"

#include "replace/replace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <utime.h>

extern "C" {
// With the linker's wrapping, a plain call to malloc, even one made in this file, lands in
// __wrap_malloc, and __real_malloc is the library's own. A wrapper that must leave the log and the
// faults alone therefore has to call the __real_ name.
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
ssize_t __real_write(int fd, const void *buf, size_t n);
int __real_ftruncate(int fd, off_t length);
int __real_fchmod(int fd, mode_t mode);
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
ssize_t __wrap_write(int fd, const void *buf, size_t n);
int __wrap_ftruncate(int fd, off_t length);
int __wrap_fchmod(int fd, mode_t mode);
int __wrap_futimens(int fd, const struct timespec times[2]);
int __wrap_unlink(const char *path);
int __wrap_stat(const char *path, struct stat *st);
int __wrap_open(const char *path, int flags, ...);
int __wrap_openat(int dir, const char *path, int flags, ...);
// What open and openat become with _FORTIFY_SOURCE (Debian's build flags)
// where the flags are not known when compiling.
int __wrap___open_2(const char *path, int flags);
int __wrap___openat_2(int dir, const char *path, int flags);
int __wrap_sigprocmask(int how, const sigset_t *set, sigset_t *old);
int __wrap_mkostemp(char *name, int flags);
ssize_t __wrap_copy_file_range(int in, loff_t *inOffset, int out, loff_t *outOffset, size_t length,
                               unsigned flags);
}

// Finishing a batch calls the wrappers from several threads, so the code here reaches fault and
// kernelCopied through std::atomic_ref and appends to log under a mutex.
Seam seam;
volatile sig_atomic_t caught;

namespace
{

// Puts the device under the stream's own descriptor number, so the stream keeps its buffer and its
// later reads or writes meet the device instead of the file. The open here is wrapped too: the
// device's name also shows up in seam.opened.
void swapDescriptor(FILE *stream, const char *device, int flags)
{
    int fd = open(device, flags);
    dup2(fd, fileno(stream));
    close(fd);
}

// The fault armed, read and taken atomically: a batch's copy backs call
// the wrappers from several threads at once.
Fault armedFault()
{
    return std::atomic_ref<Fault>(seam.fault).load();
}

// A fault is taken once: the exchange lets a single thread turn it back to none, and the others
// see their calls succeed. Wrappers that work on descriptors pass nullptr for both streams, which
// makes the stream test hold.
bool takeFault(Fault f, FILE *stream, FILE *target)
{
    // The exchange overwrites its expected value when it fails, hence a copy of f.
    Fault armed = f;
    return stream == target && armedFault() == f &&
           std::atomic_ref<Fault>(seam.fault).compare_exchange_strong(armed, Fault::none);
}

// The move's streams are flushed before they are synced and closed: the
// last buffer fails at whichever comes first.
void takeLastBufferFault(FILE *stream)
{
    // The bytes still in the buffer then meet ENOSPC in the real fflush or fclose that follows.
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
    // The limit equals copyBufferSize in finish.cpp, so the buffer that copyBack asks for is
    // refused, and that happens before the file is emptied. The fault is read but not taken: it
    // stays armed, which also keeps the kernel's copy refused.
    if (armedFault() == Fault::noCopyMemory && size >= (size_t{1} << 20)) {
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
    // The exact mode tells the streams apart; any other, such as the "a" used in
    // __wrap_sigprocmask, leaves both pointers as they were.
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
    // Reading from a write-only descriptor fails with EBADF, where a plain /dev/null would only
    // look like the end of the file.
    if (takeFault(Fault::readSource, stream, seam.source))
        swapDescriptor(stream, "/dev/null", O_WRONLY);
    return __real_fread(ptr, size, n, stream);
}

size_t __wrap_fwrite(const void *ptr, size_t size, size_t n, FILE *stream)
{
    if (seam.raiseOnWrite != 0 && stream == seam.destination) {
        // The signal number is cleared before raise, so a handler that writes through this wrapper
        // does not raise it again. A signal that is blocked here stays pending, and
        // caughtWhenRaised then records that its handler had not run.
        raise(std::exchange(seam.raiseOnWrite, 0));
        seam.caughtWhenRaised = caught != 0;
    }
    if (!takeFault(Fault::writeDestination, stream, seam.destination))
        return __real_fwrite(ptr, size, n, stream);
    swapDescriptor(stream, "/dev/full", O_WRONLY);
    size_t written = __real_fwrite(ptr, size, n, stream);
    // A short write would only fill the buffer; flushing makes it fail now. The count returned can
    // still be the full n, with the failure showing in the stream's error indicator.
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
        // flushTemporary hands this errno to temporaryFailed, which puts its text into the
        // message. The real flush is not called, so the buffer stays as it is.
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
    // Zeroed, so that a descriptor fstat cannot read counts as a file and not as a directory.
    struct stat st {
    };
    fstat(fd, &st);
    bool directory = S_ISDIR(st.st_mode);
    logStep(directory ? "fsync directory" : "fsync file");
    if (takeFault(directory ? Fault::syncDirectory : Fault::syncDestination, nullptr, nullptr))
        return failedSync();
    // Uses the real ftruncate, so the cut neither enters the log nor meets truncateOriginal. With
    // 10 bytes written, checkFiles then finds a size of 3 and reports changedDuringCopy, as long
    // as all 10 had been copied.
    if (!directory && takeFault(Fault::cutShort, nullptr, nullptr))
        __real_ftruncate(fd, 3); // as through a descriptor of someone else's
    return __real_fsync(fd);
}

// Whether the file open at fd is named with prefix ("/replFile", ...).
static bool namedWith(int fd, const char *prefix)
{
    // readlink adds no terminating zero: the zeroed array and the one byte held back supply it. If
    // the link cannot be read, the answer is false.
    char path[64], target[256] = "";
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return readlink(path, target, sizeof target - 1) > 0 && std::strstr(target, prefix) != nullptr;
}

int __wrap_fdatasync(int fd)
{
    logStep("fdatasync");
    if (takeFault(Fault::syncTemporary, nullptr, nullptr))
        return failedSync();
    // The result is kept before the file is tampered with, so the caller sees the sync's own
    // outcome and only the later check, temporaryIntact, can notice the change.
    int synced = __real_fdatasync(fd);
    bool temporary = namedWith(fd, "/replFile");
    // The name is tested first, because the list is synced with fdatasync as well and would
    // otherwise use up the fault.
    if (temporary && takeFault(Fault::cutTemporary, nullptr, nullptr))
        __real_ftruncate(fd, 3); // as through a descriptor of someone else's
    if (takeFault(Fault::swapTemporary, nullptr, nullptr)) {
        EXPECT_EQ(symlink("victim", "swapped"), 0);
        // The first match receives the link; after that "swapped" is gone and further renames
        // fail. temporaryIntact uses lstat, so it sees the link itself and not the temporary file.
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
    // Emptied before it is called, so a callback that itself writes through pwrite does not start
    // again.
    if (seam.whileWriting)
        std::exchange(seam.whileWriting, nullptr)();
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

ssize_t __wrap_write(int fd, const void *buf, size_t n)
{
    // Without a limit the lookup of the descriptor's name is skipped. With listRoom at 10, a write
    // of 25 bytes stores and returns 10, and the next one fails with ENOSPC.
    if (seam.listRoom == SIZE_MAX || !namedWith(fd, "/replList"))
        return __real_write(fd, buf, n);
    if (seam.listRoom == 0) {
        errno = ENOSPC;
        return -1;
    }
    ssize_t written = __real_write(fd, buf, std::min(n, seam.listRoom));
    if (written > 0)
        seam.listRoom -= static_cast<size_t>(written);
    return written;
}

int __wrap_ftruncate(int fd, off_t length)
{
    logStep("truncate");
    if (takeFault(Fault::truncateOriginal, nullptr, nullptr)) {
        errno = EIO;
        return -1;
    }
    struct stat st;
    // Only read here, since fchmod is to take the fault afterwards. The mask drops both set-ID
    // bits and keeps the rest, 04755 becoming 0755; the real fchmod is called because the wrapped
    // one would take the fault at once.
    if (armedFault() == Fault::setIdBits && fstat(fd, &st) == 0)
        __real_fchmod(fd, st.st_mode & 01777);
    return __real_ftruncate(fd, length);
}

int __wrap_fchmod(int fd, mode_t mode)
{
    if (takeFault(Fault::setIdBits, nullptr, nullptr)) {
        errno = EPERM;
        return -1;
    }
    return __real_fchmod(fd, mode);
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
    // Logged before the error is decided, so refused attempts are in the log too. unlinkErrno is
    // not cleared and fails later calls as well.
    logStep("unlink");
    if (seam.unlinkErrno != 0) {
        errno = seam.unlinkErrno;
        return -1;
    }
    return __real_unlink(path);
}

int __wrap_stat(const char *path, struct stat *st)
{
    if (seam.beforeLookup)
        seam.beforeLookup(path);
    int result = __real_stat(path, st);
    // The order of the tests matters: only lookups of "f" made while the fault is armed count
    // down. With swapNameAt at 2, the first lookup leaves 1 and the second reaches 0 and swaps.
    if (std::strcmp(path, "f") == 0 && armedFault() == Fault::swapName && --seam.swapNameAt == 0 &&
        takeFault(Fault::swapName, nullptr, nullptr)) {
        // The real stat has already filled st, so the caller holds the old file's identity while
        // the name now leads to "victim".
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
    // The name is recorded even when it is refused, and the fault stays armed, so each later open
    // below /proc/ fails too.
    if (armedFault() == Fault::noProc && std::strncmp(path, "/proc/", 6) == 0) {
        errno = ENOENT;
        return -1;
    }
    return __real_open(path, flags, mode);
}

int __wrap_sigprocmask(int how, const sigset_t *set, sigset_t *old)
{
    // Appends before the mask changes. The file grows by 9 bytes after its start was recorded,
    // which changedSinceStart sees in the size.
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
    // The file exists and its name is filled in by now, so a handler has something to remove. The
    // list's file, named otherwise, raises nothing.
    if (seam.raiseAfterMkstemp && std::strncmp(name, "replFile", 8) == 0)
        raise(SIGTERM);
    // Counts calls for any name, failed ones included; with {2} in recoverAfterMkstemp, the
    // recovery runs after the second.
    int call = ++seam.mkstempCalls;
    if (std::find(seam.recoverAfterMkstemp.begin(), seam.recoverAfterMkstemp.end(), call) !=
        seam.recoverAfterMkstemp.end())
        replaceRecover();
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

int __wrap___open_2(const char *path, int flags)
{
    // Calls the wrapper and not the real open, so that fortified calls are recorded and meet
    // noProc as well.
    return __wrap_open(path, flags);
}

int __wrap___openat_2(int dir, const char *path, int flags)
{
    return __wrap_openat(dir, path, flags);
}

ssize_t __wrap_copy_file_range(int in, loff_t *inOffset, int out, loff_t *outOffset, size_t length,
                               unsigned flags)
{
    std::atomic_ref<size_t> copied(seam.kernelCopied); // copy backs run side by side
    // A pending signal also refuses the kernel's copy, since it is raised in pwrite, which only
    // the copy through memory reaches.
    if (armedFault() != Fault::none || seam.raiseOnWrite != 0 ||
        copied.load() >= seam.kernelCopyLimit) {
        errno = EXDEV;
        return -1;
    }
    // With a limit of 100, a first request for 1000 bytes is cut to 100 and the next is refused
    // with EXDEV.
    length = std::min(length, seam.kernelCopyLimit - copied.load());
    ssize_t n = __real_copy_file_range(in, inOffset, out, outOffset, length, flags);
    if (n > 0)
        copied.fetch_add(static_cast<size_t>(n));
    return n;
}

int __wrap_utime(const char *path, const struct utimbuf *times)
{
    // Set to 2, the first call passes and leaves 1, the second fails, and at 0 later calls pass
    // again.
    if (seam.utimeFailsAt > 0 && --seam.utimeFailsAt == 0) {
        errno = EPERM;
        return -1;
    }
    return __real_utime(path, times);
}
}
