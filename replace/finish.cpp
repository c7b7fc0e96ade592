// finish.cpp: finishing replacements, a batch at a time.
//
// Files are finished in batches (one file for replaceFile): every step is
// taken for all of the batch's files before the next step begins, so that
// their syncs meet in the same journal commits. Each file's guarantees are
// those of a batch of one.
#include "replace/finish.h"

#include "common/signalsBlocked.h"
#include "replace/copy.h"
#include "replace/messages.h"
#include "replace/resolve.h"
#include "replace/tempList.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

// The replacements that a step takes: those still open, in batch order.
using Open = std::vector<Replacement *>;

// Threads that sync a batch's files together.
constexpr int syncThreads = 8;

// The copy back goes through the kernel; where it cannot (the temporary
// file on another file system), through this much memory at a time.
constexpr size_t copyBufferSize = size_t{1} << 20;

// What a copy back found.
enum CopyOutcome { copiedBack, changedMeanwhile, temporaryNotIntact, copyFailed };

} // namespace

static Open stillOpen(Replacement **batch, int n)
{
    Open open;
    for (int i = 0; i < n; i++)
        if (isOpen(*batch[i]))
            open.push_back(batch[i]);
    return open;
}

// Calls work(i) for each i below n, from a few threads at once: the
// batch's files wait for the disk (and for the journal) side by side, and
// several syncs end in the same journal commit where one after another
// would wait for one each. The helper threads run with every signal
// blocked, so that a signal reaches the calling thread alone: while its
// handler removes the temporary files, a second one waits there instead of
// taking its default action in a helper and ending the clean-up half done.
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
    withSignalsBlocked([&] {
        try {
            for (int t = 0; t < std::min(n, syncThreads) - 1; t++)
                threads.emplace_back(take);
        } catch (const std::system_error &) {
            // Fewer threads: the work is only slower.
        }
    });
    take();
    for (auto &t : threads)
        t.join();
}

// The directory that holds the temporary files, for syncing: the names of
// synced temporary files then survive a power cut as well as their data.
static int openCurrentDirectory()
{
    return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A temporary file's name that a power cut brought back would stand for a
// copy back that never finished.
static void syncCurrentDirectory()
{
    int dir = openCurrentDirectory();
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

// --- Ending a replacement that failed ---------------------------------------

// Ends r with message, composed into r->composed when it takes arguments. A
// file left damaged keeps the list: a recovery can still pair it with its
// text.
static void fail(Replacement *r, const char *message, bool keepTemporary, int damaged = 0)
{
    r->result = message;
    r->damaged = damaged;
    r->temporaryKept = keepTemporary;
    if (keepTemporary && damaged)
        listKeep();
    endReplacement(r, keepTemporary);
}

static void temporaryFailed(Replacement *r, int number)
{
    std::snprintf(r->composed, sizeof r->composed, replaceText::temporaryFailed,
                  std::strerror(number));
    fail(r, r->composed, false);
}

static void moveFailed(Replacement *r, const char *moveFailure, int moveErrno, int damaged)
{
    std::snprintf(r->composed, sizeof r->composed, replaceText::moveFailed, r->temporary.name,
                  r->oldFileName, getMFErrorString(moveFailure), std::strerror(moveErrno));
    fail(r, r->composed, true, damaged);
}

// Ends r with a message that names its temporary file, which is kept.
static void failKeepingTemporary(Replacement *r, const char *format, int damaged)
{
    std::snprintf(r->composed, sizeof r->composed, format, r->temporary.name);
    fail(r, r->composed, true, damaged);
}

// --- 1. Flush the temporary files ---------------------------------------------

// Writes out the temporary stream's buffer and checks it; 0, or the error
// number of the first failure, also of a write that failed earlier. The
// bytes written are the size the copy back must reach.
static int flushTemporary(Replacement *r)
{
    if (std::ferror(r->temporary.stream))
        return errno != 0 ? errno : EIO;
    if (std::fflush(r->temporary.stream) != 0)
        return errno;
    off_t end = lseek(r->temporary.fd, 0, SEEK_END);
    if (end < 0)
        return errno;
    r->written = end;
    return 0;
}

// Whether the file holds the new text already: then it is not written at
// all, and keeps its contents and every one of its times (make sees no
// change). The bytes are compared, not only the sizes: the library does not
// know what its caller wrote.
static bool holdsTheNewText(const Replacement *r)
{
    struct stat now;
    return r->fd >= 0 && fstat(r->fd, &now) == 0 && now.st_size == r->written &&
           sameContents(r->temporary.fd, r->fd, r->written);
}

static void flushTemporaries(const Open &open)
{
    for (Replacement *r : open) {
        r->result = nullptr;
        r->damaged = 0;
        if (int number = flushTemporary(r))
            temporaryFailed(r, number);
        else if (holdsTheNewText(r))
            endReplacement(r, false); // nothing to write, to sync or to recover
    }
}

// --- 2. Enter the whole texts in the list -------------------------------------

static void listWholeTexts(const Open &open)
{
    if (open.empty())
        return;
    std::vector<std::pair<const char *, off_t>> whole;
    for (Replacement *r : open)
        whole.emplace_back(r->temporary.name, r->written);
    if (int number = listWhole(whole))
        for (Replacement *r : open)
            temporaryFailed(r, number);
}

// --- 3. Sync the temporary files, the list and the directory ------------------

// All at once; each temporary file's failure, or that of the list or the
// directory, ends its replacement.
static void syncTemporaries(const Open &open)
{
    if (open.empty())
        return;
    int k = static_cast<int>(open.size());
    int dir = openCurrentDirectory();
    int dirErrno = dir < 0 ? errno : 0, listErrno = 0;
    std::vector<int> failed(open.size());
    inParallel(dir >= 0 ? k + 2 : k + 1, [&](int i) {
        if (i < k)
            failed[static_cast<size_t>(i)] =
                fdatasync(open[static_cast<size_t>(i)]->temporary.fd) != 0 ? errno : 0;
        else if (i == k)
            listErrno = fdatasync(listDescriptor()) != 0 ? errno : 0;
        else
            dirErrno = fsync(dir) != 0 ? errno : 0;
    });
    if (dir >= 0)
        close(dir);
    int common = listErrno != 0 ? listErrno : dirErrno;
    for (size_t i = 0; i < open.size(); i++)
        if (int number = failed[i] != 0 ? failed[i] : common)
            temporaryFailed(open[i], number);
}

// --- 5. Copy back -------------------------------------------------------------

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
    if (lstat(r->temporary.name, &byName) != 0) {
        *number = errno;
        return false;
    }
    *number = ESTALE;
    return fstat(r->temporary.fd, &byDescriptor) == 0 && sameFile(byName, byDescriptor) &&
           byDescriptor.st_size == r->written;
}

static CopyOutcome copyFailedWith(Replacement *r, const char *failure, int number)
{
    r->copyFailure = failure;
    r->copyErrno = number;
    return copyFailed;
}

// The copy back of one file, in a thread of its own (files are copied back
// side by side): everything that must hold is checked right before the
// file is emptied; then the file is rewritten through the two descriptors,
// and what writing took away is put back.
static CopyOutcome copyBack(Replacement *r)
{
    if (r->writeErrno != 0)
        return copyFailedWith(r, moveText::openingOutput, r->writeErrno);
    // Had before the file is emptied: none to be had then would leave it so.
    std::unique_ptr<char, decltype(&std::free)> piece(
        static_cast<char *>(std::malloc(copyBufferSize)), &std::free);
    if (piece == nullptr)
        return copyFailedWith(r, moveText::noBuffer, ENOMEM);
    if (changedSinceStart(r))
        return changedMeanwhile;
    if (!temporaryIntact(r, &r->copyErrno))
        return temporaryNotIntact;
    // A change of mode made meanwhile stays: only the set-ID bits that
    // writing clears come back.
    struct stat before;
    if (fstat(r->fd, &before) != 0)
        return copyFailedWith(r, moveText::writing, errno);
    const timespec times[2] = {r->startStat.st_atim, r->startStat.st_mtim};
    Rewrite rw{.setIdBits = before.st_mode, .times = r->preserveD ? times : nullptr};
    r->emptied = true; // a truncation that fails may have cut it short
    const char *failed = rewriteFile(r->fd, r->temporary.fd, piece.get(), copyBufferSize, &rw);
    r->copied = rw.copied;
    r->putBackFailure = putBackFailure(rw);
    if (failed != nullptr)
        return copyFailedWith(r, failed, errno);
    return copiedBack;
}

// r's entry in the list as its start made it.
static ListEntry entryOf(const Replacement *r)
{
    return startedEntry(r->temporary.name, r->temporary.made, r->oldFileName, r->startStat, r->born,
                        r->preserveD != 0);
}

// Lists files again as started, with no whole text, at once (a later
// entry of a temporary file is the one that counts), and syncs the list: a
// recovery then leaves them as they are, as files never emptied. A file
// found changed before its copy back was never emptied; its whole text
// listed, with its temporary file gone or a crash during another file's
// copy back, told a recovery of a copy back cut off or of a new text lost.
// False where the list cannot take the lines: it stays as it was.
static bool listWithoutText(const std::vector<ListEntry> &entries)
{
    if (entries.empty() || listDescriptor() < 0)
        return true;
    // Rare: a file changed, a batch finished in part.
    return listStartedAgain(entries) == 0 && fdatasync(listDescriptor()) == 0;
}

// Lists files that will not be emptied as never emptied (listWithoutText).
// Where the list cannot take them, a changed one, whose whole text the list
// still gives, loses its temporary file at once instead, before other files
// are emptied, and the directory is synced so that a power cut does not
// bring it back: a crash then leaves it to a recovery as one whose
// temporary file is gone (left as it is), where the temporary file would
// have been copied over the change of a file that someone had emptied
// meanwhile.
static void listLeftAlone(const std::vector<Replacement *> &left)
{
    std::vector<ListEntry> entries;
    for (const Replacement *r : left)
        entries.push_back(entryOf(r));
    if (listWithoutText(entries))
        return;
    for (Replacement *r : left)
        if (r->copyOutcome == changedMeanwhile)
            removeTemporary(r->temporary);
    syncCurrentDirectory();
}

static void copyBackAll(const Open &open)
{
    // The files that will not be emptied, as far as that shows by now (one
    // changed, or its temporary file not intact), are listed so before any
    // file is emptied: a crash during the copy backs finds them as never
    // emptied too. Each copy back checks its own again right before it
    // would empty it.
    std::vector<Replacement *> left;
    for (Replacement *r : open) {
        if (r->writeErrno != 0 || r->fd < 0)
            continue;
        if (changedSinceStart(r))
            r->copyOutcome = changedMeanwhile;
        else if (!temporaryIntact(r, &r->copyErrno))
            r->copyOutcome = temporaryNotIntact;
        else
            continue;
        left.push_back(r);
    }
    listLeftAlone(left);
    // One that its own copy back finds so, just before it would empty it,
    // is listed at once: other files may take long to copy back.
    std::mutex listing;
    inParallel(static_cast<int>(open.size()), [&](int i) {
        Replacement *r = open[static_cast<size_t>(i)];
        if (r->copyOutcome != copiedBack)
            return;
        r->copyOutcome = copyBack(r);
        if (r->copyOutcome == changedMeanwhile || r->copyOutcome == temporaryNotIntact) {
            std::lock_guard<std::mutex> hold(listing);
            listLeftAlone({r});
        }
    });
    for (Replacement *r : open) {
        if (r->copyOutcome == changedMeanwhile) {
            fail(r, replaceText::changed, false);
        } else if (r->copyOutcome == temporaryNotIntact) {
            // The file is as it was; the text in the temporary file cannot
            // be trusted, nor its name after a crash.
            moveFailed(r, moveText::temporaryNotIntact, r->copyErrno, 0);
        } else if (r->copyOutcome == copyFailed) {
            moveFailed(r, r->copyFailure, r->copyErrno, r->emptied ? 1 : 0);
        }
    }
}

// --- 6. Sync the files; 7. check them -----------------------------------------

static void syncFiles(const Open &open)
{
    inParallel(static_cast<int>(open.size()), [&](int i) {
        Replacement *r = open[static_cast<size_t>(i)];
        r->syncErrno = fsync(r->fd) != 0 ? errno : 0;
    });
}

// Each synced file must hold the bytes written to its temporary file, and
// its name must still lead to it.
static void checkFiles(const Open &open)
{
    for (Replacement *r : open) {
        struct stat now, byName;
        if (r->syncErrno != 0) {
            moveFailed(r, moveText::closingOutput, r->syncErrno, 1);
        } else if (fstat(r->fd, &now) != 0 || now.st_size != r->written) {
            failKeepingTemporary(r,
                                 r->copied != r->written ? replaceText::temporaryCutShort
                                                         : replaceText::changedDuringCopy,
                                 1);
        } else if (stat(r->oldFileName, &byName) != 0 || !sameFile(byName, r->startStat)) {
            listKeep();
            failKeepingTemporary(r, replaceText::renamedDuringCopy, 0);
        } else {
            r->result = r->putBackFailure;
        }
    }
}

// --- 8. Remove the temporary files; 9. sync the directory ---------------------

// The new texts are on the disk: the temporary files go, side by side.
static void removeTemporaries(const Open &open)
{
    inParallel(static_cast<int>(open.size()),
               [&](int i) { closeReplacement(open[static_cast<size_t>(i)], false); });
    for (Replacement *r : open)
        endReplacement(r, false);
}

// The steps, in the order that keeps every new text safe through a crash
// or a power cut; each takes the replacements still open, and ends those
// that fail it with their messages:
//  1. flush the temporary files (a file that holds its new text already
//     ends here, untouched);
//  2. enter the whole texts' sizes in the list;
//  3. sync the temporary files, the list and the current directory
//     together: from here on every new text survives a crash, with the
//     list that pairs it with its file;
//  4. hold the terminating signals: from the first truncation on, a file is
//     whole only once it is synced;
//  5. copy back, each file in a thread of its own, after its last checks
//     (the change guard: not changed since start; its temporary file
//     intact);
//  6. sync the files;
//  7. check each file's size and name;
//  8. remove the temporary files (the list goes with the last);
//  9. sync the current directory;
// 10. give the caller's signal mask back.
void finishAll(Replacement **batch, int n)
{
    // The entries as started, taken now: a replacement that fails lets its
    // names go.
    const Open all = stillOpen(batch, n);
    std::vector<ListEntry> entries;
    for (const Replacement *r : all)
        entries.push_back(entryOf(r));
    flushTemporaries(stillOpen(batch, n));
    listWholeTexts(stillOpen(batch, n));
    syncTemporaries(stillOpen(batch, n));
    sigset_t callersMask;
    holdSignals(&callersMask);
    copyBackAll(stillOpen(batch, n));
    syncFiles(stillOpen(batch, n));
    checkFiles(stillOpen(batch, n));
    Open done = stillOpen(batch, n);
    // Where the list lives on (files of the batch stay open, or it is kept
    // for a file left damaged), the files whose temporary files go ask
    // nothing more of a recovery, as files never emptied do: those done
    // hold their new text, those failed without keeping theirs were never
    // emptied. Listed so, an edit of one after a crash is not taken for a
    // new text lost with its temporary file. (Where the list cannot take
    // them, a recovery tells of such an edit, and the list goes all the
    // same.)
    if (temporariesOpen() > static_cast<int>(done.size()) || listKept()) {
        std::vector<ListEntry> gone;
        for (size_t i = 0; i < all.size(); i++)
            if (isOpen(*all[i]) || !all[i]->temporaryKept)
                gone.push_back(entries[i]);
        listWithoutText(gone);
    }
    removeTemporaries(done);
    if (!done.empty())
        syncCurrentDirectory();
    sigprocmask(SIG_SETMASK, &callersMask, nullptr);
}
