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
#include "replace/replaceInternal.h"
#include "replace/tempList.h"

#include <cerrno>
#include <climits>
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
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// One file being replaced, from start to the removal of its temporary file.
// Replacement{} is a free slot.
struct Replacement {
    char *oldFileName = nullptr; // the caller's name for the file
    int fd = -1;                 // the file: read/write, or read only
    int writeErrno = 0;          // why fd is not open for writing
    int readErrno = 0;           // why there is no fd at all
    FILE *input = nullptr;       // reads fd; handed to the caller
    struct stat startStat = {};  // the file at start
    char tempFileName[sizeof "replFileXXXXXX"] = "";
    int tmpfd = -1;           // from mkstemp, open to the end
    FILE *tmpfp = nullptr;    // writes tmpfd; handed to the caller
    int preserveD = 0;        // restore startStat's times
    off_t written = 0;        // bytes in the temporary file, once flushed
    off_t copied = 0;         // bytes copied back
    bool timesFailed = false; // futimens failed
    bool watching = false;    // asked watchSignals for its temporary file
    // What the copy back, in its own thread, found: the move's text and
    // error number of a failure, and whether the file had been emptied.
    int outcome = 0;
    const char *moved = nullptr;
    int movedErrno = 0;
    bool emptied = false;
    // How its finish ended: null, or the message, which may be composed in
    // text; damaged as replaceFileDamagedOriginal tells.
    const char *result = nullptr;
    int damaged = 0;
    char text[2000] = "";
};

// The text of a refused start.
char refusalText[300];

constexpr char tooManyFiles[] = "(13) Too many open files";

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
bool sameFile(const struct stat &a, const struct stat &b)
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
    listRemove();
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
void holdSignals(sigset_t *previous)
{
    sigset_t held = terminatingSignals();
    sigprocmask(SIG_BLOCK, &held, previous);
}

// Whether r holds a temporary file: from its making to its removal.
static bool isOpen(const Replacement *r)
{
    return r->tmpfd >= 0;
}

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

// Ends r: closes it and lets its slot go; the list goes with the last
// temporary file. The outcome (result, damaged, text) stays readable until
// the slot starts another replacement.
static void endReplacement(Replacement *r, bool keepTemporary)
{
    dropPending(r);
    closeReplacement(r, keepTemporary);
    r->tempFileName[0] = '\0';
    if (r->watching)
        unwatchSignals();
    r->watching = false;
    if (pendingCount == 0)
        listEnd();
}

// Copies the temporary file into the file from where *from and *to stand,
// through piece. Null, or the failed side's text with errno set.
static const char *copyThroughMemory(int from, int to, char *piece, size_t size, off_t *inOffset,
                                     off_t *outOffset)
{
    for (;;) {
        ssize_t got = pread(from, piece, size, *inOffset);
        if (got < 0)
            return "(10) Error while reading the input file";
        if (got == 0)
            return nullptr;
        *inOffset += got;
        for (ssize_t put = 0; put < got;) {
            ssize_t n = pwrite(to, piece + put, static_cast<size_t>(got - put), *outOffset);
            if (n < 0)
                return "(11) Error while writing the output file";
            put += n;
            *outOffset += n;
        }
    }
}

const char *copyTemporary(int from, int to, char *piece, size_t size, off_t *copied)
{
    off_t in = 0, out = 0;
    ssize_t n;
    // The kernel copies (and shares blocks where the file system can); the
    // copy through memory goes on from wherever it stopped, and meets any
    // real error itself with the number that tells a read from a write.
    while ((n = copy_file_range(from, &in, to, &out, size_t{1} << 30, 0)) > 0) {
    }
    const char *failed = n < 0 ? copyThroughMemory(from, to, piece, size, &in, &out) : nullptr;
    *copied = out;
    return failed;
}

// --- Start ------------------------------------------------------------------

constexpr char linkRefusal[] = "symbolic link owned by another user";

// Whether the kernel's rule for links in shared directories lets the caller
// follow the link of status link to the file of status to, in every
// directory: a link planted by a third user does not lead the caller (root,
// say) into a file that is neither the caller's nor the link owner's.
// Root's own links lead anywhere, as the system's do.
static bool mayFollow(const struct stat &link, const struct stat &to)
{
    return link.st_uid == 0 || link.st_uid == geteuid() || link.st_uid == to.st_uid;
}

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
    if (link != nullptr && !mayFollow(*link, st))
        return linkRefusal;
    return nullptr;
}

// The kernel's own limit on the links met in one name.
constexpr int maxLinks = 40;

static int walk(int at, const char *path, int *links, const char **reason, struct stat *lastLink);

// Follows the symbolic link open at linkFd (of status st) that lies in the
// directory at: its text is walked from there like any name. Unless the
// caller checks it later (the name's own link), the link must lead where
// its owner may lead the caller.
static int followLink(int at, int linkFd, const struct stat &st, int *links, const char **reason,
                      bool checked)
{
    if (++*links > maxLinks) {
        errno = ELOOP;
        return -1;
    }
    char text[PATH_MAX];
    ssize_t n = readlinkat(linkFd, "", text, sizeof text - 1);
    if (n < 0)
        return -1;
    text[n] = '\0';
    int target = walk(at, text, links, reason, nullptr);
    struct stat to;
    if (target < 0 || checked)
        return target;
    if (fstat(target, &to) == 0 && mayFollow(st, to))
        return target;
    close(target);
    *reason = linkRefusal;
    errno = EACCES;
    return -1;
}

// Opens path from the directory at, one component at a time and without
// following a link by itself (O_PATH | O_NOFOLLOW), so that every symbolic
// link on the way is seen and judged. When the last component is a link,
// its status goes to lastLink (if given) for the caller to judge. Returns
// the descriptor (O_PATH), or -1 with errno and, for a link refused,
// *reason.
static int walk(int at, const char *path, int *links, const char **reason, struct stat *lastLink)
{
    int dir = at;
    bool owned = false;
    if (*path == '/') {
        dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return -1;
        owned = true;
    }
    std::vector<std::string> parts;
    for (const char *p = path; *p != '\0';) {
        const char *end = strchrnul(p, '/');
        if (end > p)
            parts.emplace_back(p, end);
        p = *end == '/' ? end + 1 : end;
    }
    if (parts.empty()) {
        int fd = *path == '\0' ? (errno = ENOENT, -1) : openat(dir, ".", O_PATH | O_CLOEXEC);
        if (owned)
            close(dir);
        return fd;
    }
    for (size_t i = 0; i < parts.size(); i++) {
        bool last = i + 1 == parts.size();
        int fd = openat(dir, parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
            bool checkedLater = last && lastLink != nullptr;
            if (checkedLater)
                *lastLink = st;
            int target = followLink(dir, fd, st, links, reason, checkedLater);
            close(fd);
            fd = target;
            if (fd >= 0)
                fstat(fd, &st);
        }
        int saved = errno;
        if (owned)
            close(dir);
        if (fd >= 0 && !last && !S_ISDIR(st.st_mode)) {
            close(fd);
            fd = -1;
            saved = ENOTDIR;
        }
        if (fd < 0) {
            errno = saved;
            return -1;
        }
        dir = fd;
        owned = true;
    }
    return dir;
}

// Whether an error number tells of a limit on open descriptors.
static bool outOfDescriptors(int number)
{
    return number == EMFILE || number == ENFILE;
}

// Opens name once, following symbolic links as they stand at that moment,
// and checks it through the descriptor. Returns the descriptor (O_PATH) with
// its status in st, or -1 with the reason in *reason (null when the process
// ran out of descriptors).
int resolve(const char *name, struct stat *st, const char **reason)
{
    size_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == '/') {
        *reason = "Name must not end in /";
        return -1;
    }
    int links = 0;
    struct stat link = {};
    *reason = nullptr;
    int fd = walk(AT_FDCWD, name, &links, reason, &link);
    if (fd < 0 || fstat(fd, st) != 0) {
        int saved = errno;
        if (fd >= 0)
            close(fd);
        if (*reason == nullptr && !outOfDescriptors(saved))
            *reason = "Cannot find [stat()] the file";
        return -1;
    }
    *reason = refusal(*st, S_ISLNK(link.st_mode) ? &link : nullptr);
    if (*reason != nullptr) {
        close(fd);
        return -1;
    }
    return fd;
}

// Opens through for reading and writing, or for reading only when the file
// may not be written.
static int openForReplacing(const char *through, int extraFlags, Replacement *r)
{
    const int flags = O_NOCTTY | O_CLOEXEC | extraFlags;
    int fd = open(through, O_RDWR | flags);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
        r->writeErrno = errno;
        fd = open(through, O_RDONLY | flags);
    }
    return fd;
}

// Without /proc: the name is looked up once more, but neither through a
// link nor into a FIFO's or device's open (O_NONBLOCK), and the descriptor
// is used only once it is known to be the very file checked at start.
static int openByNameAgain(Replacement *r)
{
    r->writeErrno = 0;
    int fd = openForReplacing(r->oldFileName, O_NOFOLLOW | O_NONBLOCK, r);
    struct stat st;
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0 || !sameFile(st, r->startStat) ||
        (st.st_mode & S_IFMT) != (r->startStat.st_mode & S_IFMT) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

// Opens the file at pathFd, as openForReplacing does, and a read stream on
// it. The descriptor is reopened through /proc, which leads to the very file
// that pathFd holds.
static void openFile(Replacement *r, int pathFd)
{
    char path[sizeof "/proc/self/fd/" + 12];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", pathFd);
    r->fd = openForReplacing(path, 0, r);
    if (r->fd < 0 && errno == ENOENT)
        r->fd = openByNameAgain(r);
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

// Makes r's temporary file and enters it in the list. The terminating
// signals wait from before the file exists until a signal would remove it:
// none can leave it behind. Null, or the message of the failure.
static const char *makeTemporary(Replacement *r, const char *name, const char *mode)
{
    watchSignals();
    r->watching = true;
    sigset_t previous;
    holdSignals(&previous);
    std::strcpy(r->tempFileName, "replFileXXXXXX");
    r->tmpfd = mkostemp(r->tempFileName, O_CLOEXEC);
    const char *failed = nullptr;
    if (r->tmpfd < 0) {
        failed = outOfDescriptors(errno) ? tooManyFiles
                                         : "(3) Cannot open a temporary file for read/write access";
    } else {
        addPending(r);
        if (int number = listStarted(r->tempFileName, name, r->startStat, r->preserveD != 0)) {
            std::snprintf(refusalText, sizeof refusalText,
                          "(9) Error while writing the temporary file: %s: original file unchanged",
                          std::strerror(number));
            failed = outOfDescriptors(number) ? tooManyFiles : refusalText;
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (failed == nullptr) {
        r->tmpfp = fdopen(r->tmpfd, mode);
        if (r->tmpfp == nullptr)
            failed = "(4) Cannot fdopen() temporary file's file descriptor";
    }
    return failed;
}

// Starts a replacement of name: r is a free slot before and, unless a
// message comes back, open after. With readOnlyRefused, a file that can be
// read but not written is refused before anything is made.
static const char *startReplacement(Replacement *r, const char *name, const char *mode,
                                    int preserveDates, bool readOnlyRefused)
{
    const char *reason = nullptr;
    int pathFd = resolve(name, &r->startStat, &reason);
    if (pathFd < 0 && reason == nullptr)
        return tooManyFiles;
    if (pathFd < 0) {
        std::snprintf(refusalText, sizeof refusalText, "(1) %s", reason);
        return refusalText;
    }
    r->preserveD = preserveDates;
    size_t size = std::strlen(name) + 1;
    r->oldFileName = static_cast<char *>(std::malloc(size));
    if (r->oldFileName == nullptr) {
        close(pathFd);
        return "(2) Insufficient memory";
    }
    std::memcpy(r->oldFileName, name, size);
    openFile(r, pathFd);
    close(pathFd);

    const char *failed = nullptr;
    if (r->fd < 0 && outOfDescriptors(r->readErrno)) {
        failed = tooManyFiles;
    } else if (readOnlyRefused && r->fd >= 0 && r->writeErrno != 0) {
        std::snprintf(refusalText, sizeof refusalText,
                      "(1) Cannot open [open()] the file for writing: %s",
                      std::strerror(r->writeErrno));
        failed = refusalText;
    } else {
        failed = makeTemporary(r, name, mode);
    }
    if (failed != nullptr)
        endReplacement(r, false);
    return failed;
}

// --- Finish -----------------------------------------------------------------
//
// Files are finished in batches (one file for replaceFile): every step is
// taken for all of the batch's files before the next step begins, so that
// their syncs meet in the same journal commits. Each file's guarantees are
// those of a batch of one.

// Ends r with message, composed into r->text when it takes arguments. A
// file left damaged keeps the list: a recovery can still pair it with its
// text.
static void fail(Replacement *r, const char *message, bool keepTemporary, int damaged = 0)
{
    r->result = message;
    r->damaged = damaged;
    if (keepTemporary && damaged)
        listKeep();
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
// number of the first failure, also of a write that failed earlier. The
// bytes written are the size the copy back must reach.
static int flushTemporary(Replacement *r)
{
    if (std::ferror(r->tmpfp))
        return errno != 0 ? errno : EIO;
    if (std::fflush(r->tmpfp) != 0)
        return errno;
    off_t end = lseek(r->tmpfd, 0, SEEK_END);
    if (end < 0)
        return errno;
    r->written = end;
    return 0;
}

bool sameContents(int a, int b, off_t size)
{
    std::unique_ptr<char[]> x(new char[65536]), y(new char[65536]);
    for (off_t at = 0; at < size;) {
        ssize_t n = pread(a, x.get(), 65536, at);
        if (n <= 0 || pread(b, y.get(), static_cast<size_t>(n), at) != n ||
            std::memcmp(x.get(), y.get(), static_cast<size_t>(n)) != 0)
            return false;
        at += n;
    }
    return true;
}

// Whether the file holds the new text already: then it is not written at
// all, and keeps its contents and every one of its times (make sees no
// change). The bytes are compared, not only the sizes: the library does not
// know what its caller wrote.
static bool holdsTheNewText(const Replacement *r)
{
    struct stat now;
    return r->fd >= 0 && fstat(r->fd, &now) == 0 && now.st_size == r->written &&
           sameContents(r->tmpfd, r->fd, r->written);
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

// Syncs the temporary files of list[0..k), the list of them and the
// current directory, all together; each file's failure, or that of the
// list or the directory, ends its replacement.
static void syncTemporaries(Replacement **list, int k)
{
    std::vector<int> fds, failed(static_cast<size_t>(k) + 2);
    for (int i = 0; i < k; i++)
        fds.push_back(list[i]->tmpfd);
    fds.push_back(listDescriptor());
    int dir = openCurrentDirectory();
    int dirErrno = dir < 0 ? errno : 0;
    if (dir >= 0)
        fds.push_back(dir);
    syncAll(fds.data(), static_cast<int>(fds.size()), k + 1, failed.data());
    if (dir >= 0) {
        dirErrno = failed[static_cast<size_t>(k) + 1];
        close(dir);
    }
    int common = failed[static_cast<size_t>(k)] != 0 ? failed[static_cast<size_t>(k)] : dirErrno;
    for (int i = 0; i < k; i++)
        if (int number =
                failed[static_cast<size_t>(i)] != 0 ? failed[static_cast<size_t>(i)] : common)
            temporaryFailed(list[i], number);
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

// Whether the temporary file's name still leads to it and it holds the
// bytes written: only then does its new text survive a crash under the name
// the list gives.
static bool temporaryIntact(const Replacement *r, int *number)
{
    struct stat byName, byDescriptor;
    if (lstat(r->tempFileName, &byName) != 0) {
        *number = errno;
        return false;
    }
    *number = ESTALE;
    return fstat(r->tmpfd, &byDescriptor) == 0 && sameFile(byName, byDescriptor) &&
           byDescriptor.st_size == r->written;
}

// What a copy back found.
enum CopyOutcome { copiedBack, changedMeanwhile, temporaryNotIntact, copyFailed };

// The copy back of one file, in a thread of its own (files are copied back
// side by side): everything that must hold is checked right before the
// file is emptied; then the file is rewritten through the two descriptors,
// and what writing took away is put back: set-user-ID and set-group-ID bits
// that writing cleared and, when asked, the start's times. The outcome, with
// the move's text and error number of a failure, is left in r.
static CopyOutcome copyBack(Replacement *r)
{
    if (r->writeErrno != 0) {
        r->moved = "(9) Cannot open the output file for writing";
        r->movedErrno = r->writeErrno;
        return copyFailed;
    }
    // Had before the file is emptied: none to be had then would leave it so.
    std::unique_ptr<char, decltype(&std::free)> piece(
        static_cast<char *>(std::malloc(copyBufferSize)), &std::free);
    if (piece == nullptr) {
        r->moved = "(7) Cannot get memory for move buffer";
        r->movedErrno = ENOMEM;
        return copyFailed;
    }
    if (changedSinceStart(r))
        return changedMeanwhile;
    if (!temporaryIntact(r, &r->movedErrno))
        return temporaryNotIntact;
    struct stat before, after;
    if (fstat(r->fd, &before) != 0) {
        r->moved = "(11) Error while writing the output file";
        r->movedErrno = errno;
        return copyFailed;
    }
    r->emptied = true; // a truncation that fails may have cut it short
    if (ftruncate(r->fd, 0) != 0) {
        r->moved = "(11) Error while writing the output file";
        r->movedErrno = errno;
        return copyFailed;
    }
    if (const char *failed =
            copyTemporary(r->tmpfd, r->fd, piece.get(), copyBufferSize, &r->copied)) {
        r->moved = failed;
        r->movedErrno = errno;
        return copyFailed;
    }
    mode_t cleared = before.st_mode & (S_ISUID | S_ISGID);
    if (fstat(r->fd, &after) == 0 && (cleared &= ~after.st_mode) != 0)
        fchmod(r->fd, (after.st_mode & 07777) | cleared); // the owner, or root, may always
    if (r->preserveD) {
        const timespec times[2] = {r->startStat.st_atim, r->startStat.st_mtim};
        r->timesFailed = futimens(r->fd, times) != 0;
    }
    return copiedBack;
}

// Ends the replacements whose copy back did not go through.
static void endFailedCopies(Replacement **list, int k)
{
    for (int i = 0; i < k; i++) {
        Replacement *r = list[i];
        if (r->outcome == changedMeanwhile) {
            fail(r, "(10) File changed while being converted: not replaced", false);
        } else if (r->outcome == temporaryNotIntact) {
            // The file is as it was; the text in the temporary file cannot
            // be trusted, nor its name after a crash.
            moveFailed(r, "(18) The temporary file was removed, replaced or cut short",
                       r->movedErrno, 0);
        } else if (r->outcome == copyFailed) {
            moveFailed(r, r->moved, r->movedErrno, r->emptied ? 1 : 0);
        }
    }
}

// Checks each synced file: it must hold the bytes written to its temporary
// file, and its name must still lead to it. The files that passed go to
// done.
static void checkCopies(Replacement **list, int k, const int *syncFailed,
                        std::vector<Replacement *> *done)
{
    for (int i = 0; i < k; i++) {
        Replacement *r = list[i];
        struct stat now, byName;
        if (syncFailed[i] != 0) {
            moveFailed(r, "(12) Error while closing the output file", syncFailed[i], 1);
        } else if (fstat(r->fd, &now) != 0 || now.st_size != r->written) {
            std::snprintf(r->text, sizeof r->text,
                          r->copied != r->written
                              ? "(14) Temporary file \"%s\" cut short by someone else during the "
                                "copy back: original file may be damaged or lost"
                              : "(11) File changed by someone else during the copy back: the "
                                "converted text is in \"%s\"",
                          r->tempFileName);
            fail(r, r->text, true, 1);
        } else if (stat(r->oldFileName, &byName) != 0 || !sameFile(byName, r->startStat)) {
            std::snprintf(r->text, sizeof r->text,
                          "(15) File replaced during the copy back: the converted text is in "
                          "\"%s\"",
                          r->tempFileName);
            listKeep();
            fail(r, r->text, true);
        } else {
            r->result = r->timesFailed ? "(6) Cannot set original file date" : nullptr;
            done->push_back(r);
        }
    }
}

// The files of list that are still open, in order; their count.
static int stillOpen(Replacement **list, int n, Replacement **open)
{
    int k = 0;
    for (int i = 0; i < n; i++)
        if (isOpen(list[i]))
            open[k++] = list[i];
    return k;
}

// Finishes the n replacements of list; each one's outcome is in its result
// and damaged.
static void finishAll(Replacement **list, int n)
{
    std::vector<Replacement *> open(static_cast<size_t>(n));
    std::vector<std::pair<const char *, off_t>> whole;
    for (int i = 0; i < n; i++) {
        list[i]->result = nullptr;
        list[i]->damaged = 0;
        if (int number = flushTemporary(list[i]))
            temporaryFailed(list[i], number);
        else if (holdsTheNewText(list[i]))
            endReplacement(list[i], false); // nothing to write, to sync or to recover
        else
            whole.emplace_back(list[i]->tempFileName, list[i]->written);
    }

    // The new texts, the list that pairs them with their files, and their
    // names, on the disk before any file is emptied.
    int k = stillOpen(list, n, open.data());
    if (int number = k > 0 ? listWhole(whole) : 0)
        for (int i = 0; i < k; i++)
            temporaryFailed(open[i], number);
    k = stillOpen(list, n, open.data());
    if (k > 0)
        syncTemporaries(open.data(), k);

    // From the first truncation on, a file is whole only once it is synced:
    // the signals that would end the program wait until then.
    sigset_t previous;
    holdSignals(&previous);
    k = stillOpen(list, n, open.data());
    inParallel(k, [&](int i) { open[i]->outcome = copyBack(open[i]); });
    endFailedCopies(open.data(), k);
    k = stillOpen(list, n, open.data());
    std::vector<int> fds, failed(static_cast<size_t>(k));
    for (int i = 0; i < k; i++)
        fds.push_back(open[i]->fd);
    syncAll(fds.data(), k, 0, failed.data());
    std::vector<Replacement *> done;
    checkCopies(open.data(), k, failed.data(), &done);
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

static Replacement current;
static int damagedOriginal;

const char *replaceFile(const char *name, const char *mode, int preserveDates, FILE **stream)
{
    if (name == nullptr) {
        damagedOriginal = 0;
        if (!isOpen(&current))
            return "(8) No file replacement is open";
        Replacement *list[] = {&current};
        finishAll(list, 1);
        damagedOriginal = current.damaged;
        return current.result;
    }
    if (std::strcmp(name, replaceFileAbortFlag) == 0 && (isOpen(&current) || stream == nullptr)) {
        if (isOpen(&current))
            endReplacement(&current, false);
        return nullptr;
    }
    if (isOpen(&current))
        return "(7) Another file replacement is already open";
    current = Replacement{};
    const char *message = startReplacement(&current, name, mode, preserveDates, false);
    if (message == nullptr)
        *stream = current.tmpfp;
    return message;
}

FILE *replaceFileInput()
{
    if (current.input == nullptr)
        errno = isOpen(&current) ? current.readErrno : EBADF;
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
    *r = Replacement{};
    const char *message = startReplacement(r, name, mode, preserveDates, true);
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
