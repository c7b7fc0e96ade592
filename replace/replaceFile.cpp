// replaceFile.cpp: rewriting a file in place through a temporary file.
//
// The file is resolved once, at start: its name is opened without any
// access (O_PATH), every check is made on that descriptor, and the file is
// then opened through it for reading and writing. The caller reads the old
// text from that descriptor, and the new text goes back through it, copied
// from the temporary file's own descriptor. After start the names are only
// compared with the descriptors, never read or written through: whoever can
// write a directory on the way cannot slip another file under them.
#include "replace/joinPath.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// One file being replaced, from start to the removal of its temporary file.
struct Replacement {
    char *oldFileName;     // the caller's name for the file
    int fd;                // the file: read/write, or read only
    int writeErrno;        // why fd is not open for writing
    int readErrno;         // why there is no fd at all
    FILE *input;           // reads fd; handed to the caller
    struct stat startStat; // the file at start
    char tempFileName[sizeof "replFileXXXXXX"];
    int tmpfd;        // from mkstemp, open to the end
    FILE *tmpfp;      // writes tmpfd; handed to the caller
    int preserveD;    // restore startStat's times
    off_t copied;     // bytes copied back
    bool timesFailed; // futimens failed
    // How its finish ended: null, or the message, which may be composed in
    // text; damaged as replaceFileDamagedOriginal tells.
    const char *result;
    int damaged;
    char text[2000];
};

constexpr Replacement idle = {nullptr, -1, 0, 0,     nullptr, {}, "", -1,
                              nullptr, 0,  0, false, nullptr, 0,  ""};

char buffer[300];

// Threads that sync a batch's files together.
constexpr int syncThreads = 8;

// The copy back goes through the kernel; where it cannot (the temporary
// file on another file system), through this much memory at a time.
constexpr size_t copyBufferSize = size_t{1} << 20;

} // namespace

// --- Signals ----------------------------------------------------------------
//
// Asynchronous signals whose default action ends the process. While a
// temporary file is only being filled, such a signal removes it and then
// ends the process as it would have; while the file is rewritten, the
// signals wait until the file and its new text are on the disk.

static sigset_t terminatingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                  SIGXCPU, SIGXFSZ, SIGPIPE, SIGIO, SIGPWR, SIGSTKFLT})
        sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; s++)
        sigaddset(&set, s);
    return set;
}

// The replacements whose temporary files a signal removes.
constexpr int maxPending = replaceBatchMax + 1;
static Replacement *volatile pending[maxPending];
static volatile sig_atomic_t pendingCount;
// The signals whose default action the library replaced, and how many
// replacements asked for that.
static sigset_t watched;
static int watchers;

// Whether two statuses are of one file.
static bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the temporary file under name, but only while the name still
// leads to it; nothing once its descriptor is closed (it went before).
// Safe in a signal handler.
static void removeTemporary(const Replacement *r)
{
    struct stat byName, byDescriptor;
    if (r->tmpfd >= 0 && r->tempFileName[0] != '\0' && lstat(r->tempFileName, &byName) == 0 &&
        fstat(r->tmpfd, &byDescriptor) == 0 && sameFile(byName, byDescriptor))
        unlink(r->tempFileName);
}

static void removeTemporariesAndEnd(int number)
{
    for (int i = 0; i < pendingCount; i++)
        removeTemporary(pending[i]);
    // The handler was installed with SA_RESETHAND and SA_NODEFER: the
    // signal now takes its default action at once.
    raise(number);
}

// Takes over every terminating signal left at its default action, for as
// long as some temporary file is pending.
static void watchSignals()
{
    if (watchers++ > 0)
        return;
    sigset_t all = terminatingSignals();
    sigemptyset(&watched);
    struct sigaction ours {
    };
    ours.sa_handler = removeTemporariesAndEnd;
    ours.sa_mask = all;
    ours.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int s = 1; s < NSIG; s++) {
        struct sigaction current;
        if (sigismember(&all, s) != 1 || sigaction(s, nullptr, &current) != 0 ||
            current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0)
            continue;
        sigaddset(&watched, s);
        sigaction(s, &ours, nullptr);
    }
}

static void unwatchSignals()
{
    if (watchers == 0 || --watchers > 0)
        return;
    struct sigaction byDefault {
    };
    byDefault.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; s++)
        if (sigismember(&watched, s) == 1)
            sigaction(s, &byDefault, nullptr);
}

static void addPending(Replacement *r)
{
    pending[pendingCount] = r;
    pendingCount = pendingCount + 1;
}

static void dropPending(const Replacement *r)
{
    for (int i = 0; i < pendingCount; i++) {
        if (pending[i] != r)
            continue;
        pending[i] = pending[pendingCount - 1];
        pendingCount = pendingCount - 1;
        return;
    }
}

// Blocks the terminating signals; previous gets the caller's mask back.
static void holdSignals(sigset_t *previous)
{
    sigset_t held = terminatingSignals();
    sigprocmask(SIG_BLOCK, &held, previous);
}

// --- Start ------------------------------------------------------------------

// Why the file of status st cannot be replaced, or null when it can; link
// is the status of the name itself when the name is a symbolic link.
static const char *refusal(const struct stat &st, const struct stat *link)
{
    switch (st.st_mode & S_IFMT) {
    case S_IFIFO:
        return "FIFO/pipe";
    case S_IFCHR:
        return "character device";
    case S_IFDIR:
        return "directory";
    case S_IFBLK:
        return "block device";
    default:
        break;
    }
    if ((st.st_mode & S_IRUSR) == 0)
        return "do not have read permission";
    if ((st.st_mode & S_IWUSR) == 0)
        return "do not have write permission";
    // The kernel's rule for links in shared directories, applied in every
    // directory: a link planted by a third user does not lead the caller
    // (root, say) into a file that is neither the caller's nor the link
    // owner's.
    if (link != nullptr && link->st_uid != geteuid() && link->st_uid != st.st_uid)
        return "symbolic link owned by another user";
    return nullptr;
}

// Opens name once, following a symbolic link as it stands now, and checks
// it through the descriptor. Returns the descriptor (O_PATH) with its status
// in st, or -1 with the reason in *reason.
static int resolve(const char *name, struct stat *st, const char **reason)
{
    size_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == '/') {
        *reason = "Name must not end in /";
        return -1;
    }
    // The name itself first: a link's owner is the link's own, not its
    // target's. What the name leads to is then taken from the second open;
    // a link swapped in between is judged by the owner of the first.
    int fd = open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat link;
    bool isLink = fd >= 0 && fstat(fd, &link) == 0 && S_ISLNK(link.st_mode);
    if (isLink) {
        close(fd);
        fd = open(name, O_PATH | O_CLOEXEC);
    }
    if (fd < 0 || fstat(fd, st) != 0) {
        if (fd >= 0)
            close(fd);
        *reason = "Cannot find [stat()] the file";
        return -1;
    }
    *reason = refusal(*st, isLink ? &link : nullptr);
    if (*reason != nullptr) {
        close(fd);
        return -1;
    }
    return fd;
}

// Opens through for reading and writing, or for reading only when the file
// may not be written (the copy back then fails and says why).
static int openForReplacing(const char *through, Replacement *r)
{
    const int flags = O_NOCTTY | O_CLOEXEC;
    int fd = open(through, O_RDWR | flags);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
        r->writeErrno = errno;
        fd = open(through, O_RDONLY | flags);
    }
    return fd;
}

// Opens the file at pathFd, as openForReplacing does, and a read stream on
// it. The descriptor is reopened through /proc, which leads to the very file
// that pathFd holds; only without /proc is the name looked up once more,
// and the file it leads to must then be the same.
static void openFile(Replacement *r, int pathFd)
{
    char path[sizeof "/proc/self/fd/" + 12];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", pathFd);
    r->fd = openForReplacing(path, r);
    if (r->fd < 0 && errno == ENOENT) {
        r->writeErrno = 0;
        r->fd = openForReplacing(r->oldFileName, r);
        struct stat st;
        if (r->fd >= 0 && (fstat(r->fd, &st) != 0 || !sameFile(st, r->startStat))) {
            close(r->fd);
            r->fd = -1;
            errno = ESTALE;
        }
    }
    if (r->fd >= 0) {
        r->input = fdopen(r->fd, "r");
        if (r->input != nullptr)
            return;
        int saved = errno;
        close(r->fd);
        r->fd = -1;
        errno = saved;
    }
    r->readErrno = errno;
}

// Starts a replacement of name: r is idle before and, unless a message
// comes back, open after.
static const char *startReplacement(Replacement *r, const char *name, const char *mode,
                                    int preserveDates)
{
    const char *reason = nullptr;
    int pathFd = resolve(name, &r->startStat, &reason);
    if (pathFd < 0) {
        std::snprintf(buffer, sizeof buffer, "(1) %s", reason);
        return buffer;
    }
    r->preserveD = preserveDates;
    size_t size = std::strlen(name) + 1;
    r->oldFileName = static_cast<char *>(std::malloc(size));
    if (r->oldFileName == nullptr) {
        close(pathFd);
        return "(2) Insufficient memory";
    }
    std::memcpy(r->oldFileName, name, size);

    watchSignals();
    std::strcpy(r->tempFileName, "replFileXXXXXX");
    r->tmpfd = mkostemp(r->tempFileName, O_CLOEXEC);
    const char *failed = nullptr;
    if (r->tmpfd < 0) {
        failed = "(3) Cannot open a temporary file for read/write access";
    } else {
        addPending(r);
        r->tmpfp = fdopen(r->tmpfd, mode);
        if (r->tmpfp == nullptr)
            failed = "(4) Cannot fdopen() temporary file's file descriptor";
    }
    if (failed == nullptr)
        openFile(r, pathFd);
    close(pathFd);
    if (failed != nullptr) {
        if (r->tmpfd >= 0) {
            removeTemporary(r);
            dropPending(r);
            close(r->tmpfd);
        }
        unwatchSignals();
        std::free(r->oldFileName);
        *r = idle;
    }
    return failed;
}

// --- Finish -----------------------------------------------------------------
//
// Files are finished in batches (one file for replaceFile): every step is
// taken for all of the batch's files before the next step begins, so that
// their syncs meet in the same journal commits. Each file's guarantees are
// those of a batch of one.

// Closes what r holds open and removes the temporary file unless it holds
// the only whole copy of the new text. Touches nothing but r: files are
// closed side by side.
static void closeReplacement(Replacement *r, bool keepTemporary)
{
    if (!keepTemporary)
        removeTemporary(r);
    if (r->tmpfp != nullptr)
        std::fclose(r->tmpfp);
    else if (r->tmpfd >= 0)
        close(r->tmpfd);
    if (r->input != nullptr)
        std::fclose(r->input);
    else if (r->fd >= 0)
        close(r->fd);
    std::free(r->oldFileName);
    r->oldFileName = nullptr;
    r->fd = r->tmpfd = -1;
    r->input = r->tmpfp = nullptr;
}

// Ends r: closes it and lets its slot go. The outcome (result, damaged,
// text) stays readable until the slot starts another replacement.
static void endReplacement(Replacement *r, bool keepTemporary)
{
    dropPending(r);
    closeReplacement(r, keepTemporary);
    r->tempFileName[0] = '\0';
    unwatchSignals();
}

// Ends r with message, composed into r->text when it takes arguments.
static void fail(Replacement *r, const char *message, bool keepTemporary, int damaged = 0)
{
    r->result = message;
    r->damaged = damaged;
    endReplacement(r, keepTemporary);
}

static void temporaryFailed(Replacement *r, int number)
{
    std::snprintf(r->text, sizeof r->text,
                  "(9) Error while writing the temporary file: %s: original file unchanged",
                  std::strerror(number));
    fail(r, r->text, false);
}

static void moveFailed(Replacement *r, const char *moved, int moveErrno, int damaged)
{
    std::snprintf(r->text, sizeof r->text,
                  "(5) Error while moving a temporary file \"%s\"to file name \"%s\": %s: %s: "
                  "original file may be damaged or lost",
                  r->tempFileName, r->oldFileName, getMFErrorString(moved),
                  std::strerror(moveErrno));
    fail(r, r->text, true, damaged);
}

// Writes out the temporary stream's buffer and checks it; 0, or the error
// number of the first failure, also of a write that failed earlier.
static int flushTemporary(Replacement *r)
{
    if (std::ferror(r->tmpfp))
        return errno != 0 ? errno : EIO;
    if (std::fflush(r->tmpfp) != 0)
        return errno;
    return 0;
}

// The directory that holds the temporary files, for syncing: the names of
// synced temporary files then survive a power cut as well as their data.
static int openCurrentDirectory()
{
    return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Calls work(i) for each i below n, from a few threads at once: the
// batch's files wait for the disk (and for the journal) side by side, and
// several syncs end in the same journal commit where one after another
// would wait for one each.
template <typename Work>
static void inParallel(int n, const Work &work)
{
    if (n == 1) {
        work(0);
        return;
    }
    std::atomic<int> next{0};
    auto take = [&] {
        for (int i; (i = next++) < n;)
            work(i);
    };
    std::vector<std::thread> threads;
    try {
        for (int t = 0; t < std::min(n, syncThreads) - 1; t++)
            threads.emplace_back(take);
    } catch (const std::system_error &) {
        // Fewer threads: the work is only slower.
    }
    take();
    for (auto &t : threads)
        t.join();
}

// Syncs each of the n descriptors, the first dataOnly of them with
// fdatasync and the others with fsync, and puts the error number of each
// failure (else 0) in failed.
static void syncAll(const int *fds, int n, int dataOnly, int *failed)
{
    inParallel(n, [&](int i) {
        failed[i] = (i < dataOnly ? fdatasync(fds[i]) : fsync(fds[i])) != 0 ? errno : 0;
    });
}

// Syncs the n descriptors and, with them, the current directory (fsync);
// the directory's failure, or 0, comes back. It opens the directory.
static int syncAllWithDirectory(int *fds, int n, int dataOnly, int *failed)
{
    int dir = openCurrentDirectory();
    if (dir < 0) {
        int number = errno;
        syncAll(fds, n, dataOnly, failed);
        return number;
    }
    fds[n] = dir;
    syncAll(fds, n + 1, dataOnly, failed);
    close(dir);
    return failed[n];
}

// Whether someone changed the file since start, or put another file under
// its name: copying the converted text back would throw their change away.
static bool changedSinceStart(const Replacement *r)
{
    struct stat now, byName;
    if (r->fd < 0 || fstat(r->fd, &now) != 0 || stat(r->oldFileName, &byName) != 0)
        return true;
    const struct stat &then = r->startStat;
    return !sameFile(byName, then) || now.st_size != then.st_size ||
           now.st_mtim.tv_sec != then.st_mtim.tv_sec || now.st_mtim.tv_nsec != then.st_mtim.tv_nsec;
}

// Copies the temporary file into the file from where *from and *to stand,
// through a buffer of its own (files are copied back side by side). Null,
// or the failed side's text with errno set.
static const char *copyThroughMemory(int from, int to, off_t *inOffset, off_t *outOffset)
{
    std::unique_ptr<char, decltype(&std::free)> piece(
        static_cast<char *>(std::malloc(copyBufferSize)), &std::free);
    if (piece == nullptr)
        return "(7) Cannot get memory for move buffer";
    for (;;) {
        ssize_t got = pread(from, piece.get(), copyBufferSize, *inOffset);
        if (got < 0)
            return "(10) Error while reading the input file";
        if (got == 0)
            return nullptr;
        *inOffset += got;
        for (ssize_t put = 0; put < got;) {
            ssize_t n = pwrite(to, piece.get() + put, static_cast<size_t>(got - put), *outOffset);
            if (n < 0)
                return "(11) Error while writing the output file";
            put += n;
            *outOffset += n;
        }
    }
}

// Rewrites the file with the temporary file's contents, through the two
// descriptors, and puts back what writing took away: the set-user-ID and
// set-group-ID bits and, when asked, the start's times. Null, or a move's
// text with errno set.
static const char *copyBack(Replacement *r)
{
    if (r->writeErrno != 0) {
        errno = r->writeErrno;
        return "(9) Cannot open the output file for writing";
    }
    if (ftruncate(r->fd, 0) != 0)
        return "(11) Error while writing the output file";
    off_t in = 0, out = 0;
    ssize_t n;
    // The kernel copies (and shares blocks where the file system can); the
    // copy through memory goes on from wherever it stopped, and meets any
    // real error itself with the number that tells a read from a write.
    while ((n = copy_file_range(r->tmpfd, &in, r->fd, &out, size_t{1} << 30, 0)) > 0) {
    }
    if (n < 0)
        if (const char *failed = copyThroughMemory(r->tmpfd, r->fd, &in, &out))
            return failed;
    r->copied = out;
    struct stat now;
    mode_t kept = r->startStat.st_mode & 07777;
    if (fstat(r->fd, &now) == 0 && (now.st_mode & 07777) != kept)
        fchmod(r->fd, kept); // the owner, or root, may always do this
    if (r->preserveD) {
        const timespec times[2] = {r->startStat.st_atim, r->startStat.st_mtim};
        r->timesFailed = futimens(r->fd, times) != 0;
    }
    return nullptr;
}

// The files of list that are still open, in order; their count.
static int stillOpen(Replacement **list, int n, Replacement **open)
{
    int k = 0;
    for (int i = 0; i < n; i++)
        if (list[i]->tmpfd >= 0)
            open[k++] = list[i];
    return k;
}

// Finishes the n replacements of list; each one's outcome is in its result
// and damaged.
static void finishAll(Replacement **list, int n)
{
    std::vector<Replacement *> open(static_cast<size_t>(n));
    // One more place in each for the current directory.
    std::vector<int> fds(static_cast<size_t>(n) + 1), failed(static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; i++) {
        list[i]->result = nullptr;
        list[i]->damaged = 0;
        if (int number = flushTemporary(list[i]))
            temporaryFailed(list[i], number);
    }

    // The new texts, then their names, on the disk before any file is
    // emptied.
    int k = stillOpen(list, n, open.data());
    for (int i = 0; i < k; i++)
        fds[i] = open[i]->tmpfd;
    int directoryFailed = k > 0 ? syncAllWithDirectory(fds.data(), k, k, failed.data()) : 0;
    for (int i = 0; i < k; i++)
        if (int number = failed[i] != 0 ? failed[i] : directoryFailed)
            temporaryFailed(open[i], number);
    k = stillOpen(list, n, open.data());
    for (int i = 0; i < k; i++)
        if (changedSinceStart(open[i]))
            fail(open[i], "(10) File changed while being converted: not replaced", false);

    // From the first truncation on, a file is whole only once it is synced:
    // the signals that would end the program wait until then.
    sigset_t previous;
    holdSignals(&previous);
    k = stillOpen(list, n, open.data());
    std::vector<const char *> moved(static_cast<size_t>(k));
    inParallel(k, [&](int i) {
        moved[i] = copyBack(open[i]);
        failed[i] = errno;
    });
    for (int i = 0; i < k; i++)
        if (moved[i] != nullptr)
            moveFailed(open[i], moved[i], failed[i], open[i]->writeErrno == 0);
    k = stillOpen(list, n, open.data());
    for (int i = 0; i < k; i++)
        fds[i] = open[i]->fd;
    syncAll(fds.data(), k, 0, failed.data());
    std::vector<Replacement *> done;
    for (int i = 0; i < k; i++) {
        Replacement *r = open[i];
        struct stat now;
        if (failed[i] != 0) {
            moveFailed(r, "(12) Error while closing the output file", failed[i], 1);
        } else if (fstat(r->fd, &now) != 0 || now.st_size != r->copied) {
            std::snprintf(r->text, sizeof r->text,
                          "(11) File cut short by someone else during the copy back: the "
                          "converted text is in \"%s\"",
                          r->tempFileName);
            fail(r, r->text, true, 1);
        } else {
            r->result = r->timesFailed ? "(6) Cannot set original file date" : nullptr;
            done.push_back(r);
        }
    }
    // The new texts are on the disk: the temporary files go, side by side.
    inParallel(static_cast<int>(done.size()), [&](int i) { closeReplacement(done[i], false); });
    for (Replacement *r : done)
        endReplacement(r, false);
    // A temporary file's name that a power cut brought back would stand for
    // a copy back that never finished.
    if (!done.empty()) {
        int dir = openCurrentDirectory();
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// --- One replacement at a time ----------------------------------------------

static Replacement current = idle;
static int damagedOriginal;

const char *replaceFile(const char *name, const char *mode, int preserveDates, FILE **stream)
{
    if (name == nullptr) {
        damagedOriginal = 0;
        if (current.tmpfp == nullptr)
            return "(8) No file replacement is open";
        Replacement *list[] = {&current};
        finishAll(list, 1);
        damagedOriginal = current.damaged;
        return current.result;
    }
    if (std::strcmp(name, replaceFileAbortFlag) == 0 &&
        (current.tmpfp != nullptr || stream == nullptr)) {
        if (current.tmpfp != nullptr)
            endReplacement(&current, false);
        return nullptr;
    }
    if (current.tmpfp != nullptr)
        return "(7) Another file replacement is already open";
    current = idle;
    const char *message = startReplacement(&current, name, mode, preserveDates);
    if (message == nullptr)
        *stream = current.tmpfp;
    return message;
}

FILE *replaceFileInput()
{
    if (current.input == nullptr)
        errno = current.tmpfp == nullptr ? EBADF : current.readErrno;
    return current.input;
}

int replaceFileDamagedOriginal()
{
    return damagedOriginal;
}

// --- Batches ----------------------------------------------------------------

static Replacement slots[replaceBatchMax];
static Replacement *batch[replaceBatchMax];
static int batchCount;
static Replacement *finished[replaceBatchMax];
static int finishedCount;

const char *replaceBatchStart(const char *name, const char *mode, int preserveDates, FILE **stream,
                              FILE **input)
{
    // A slot is free while it names no temporary file.
    Replacement *r = std::find_if(std::begin(slots), std::end(slots), [](const Replacement &slot) {
        return slot.tempFileName[0] == '\0';
    });
    if (r == std::end(slots))
        return "(7) Another file replacement is already open";
    *r = idle;
    const char *message = startReplacement(r, name, mode, preserveDates);
    if (message != nullptr)
        return message;
    // A second copy back of the same file would write a text converted from
    // what the first one replaced.
    for (int i = 0; i < batchCount; i++) {
        if (sameFile(batch[i]->startStat, r->startStat)) {
            endReplacement(r, false);
            return "(12) The file is already in this batch";
        }
    }
    batch[batchCount++] = r;
    *stream = r->tmpfp;
    *input = r->input;
    if (r->input == nullptr)
        errno = r->readErrno;
    return nullptr;
}

int replaceBatchCount()
{
    return batchCount;
}

void replaceBatchDrop()
{
    if (batchCount > 0)
        endReplacement(batch[--batchCount], false);
}

void replaceBatchFinish(int n)
{
    n = std::clamp(n, 0, batchCount);
    finishAll(batch, n);
    std::copy(batch, batch + n, finished);
    finishedCount = n;
    std::copy(batch + n, batch + batchCount, batch);
    batchCount -= n;
}

const char *replaceBatchResult(int i, int *damaged)
{
    if (i < 0 || i >= finishedCount)
        return "(8) No file replacement is open";
    *damaged = finished[i]->damaged;
    return finished[i]->result;
}

int getRFErrorNumber(const char *text)
{
    return getMFErrorNumber(text);
}

const char *getRFErrorString(const char *text)
{
    return getMFErrorString(text);
}
