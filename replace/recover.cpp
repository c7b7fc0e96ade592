// recover.cpp: putting files back after a run that a crash ended.
//
// Each list in the current directory pairs temporary files with their
// files. A file is emptied only once the list says its text is whole and
// that is on the disk, so for every entry one of these holds:
// - the text was never whole: the file was never touched;
// - the file still has the size and modification time it had at start: it
//   was not emptied (or holds the same text again);
// - it is empty or holds the first part of the new text: a copy back was
//   cut off, and it goes on through the finish's own copy back;
// - it holds the whole new text: the copy back was done, all but perhaps
//   its last step (the set-ID bits and times), which is taken again.
// Any other file was written since: the user's text is left as it is. Only
// what nobody else can have made or changed is acted on (openOwn), and a
// list or temporary file only where the run made it (the devices and
// inodes the list gives). A list that a running process holds is passed by.
#include "replace/replace.h"

#include "replace/copy.h"
#include "replace/messages.h"
#include "replace/resolve.h"
#include "replace/tempList.h"
#include "replace/temporary.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace
{

struct Recovered {
    std::string name;
    int outcome;
    std::string message;
};

std::vector<Recovered> results;

constexpr size_t pieceSize = size_t{1} << 20;

// A descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The lists and the temporary files in the current directory, in order.
struct Names {
    std::vector<std::string> lists, temporaries;
};

} // namespace

static bool readNames(Names *names)
{
    DIR *dir = opendir(".");
    if (dir == nullptr)
        return false;
    while (const dirent *d = readdir(dir)) {
        if (isListName(d->d_name))
            names->lists.push_back(d->d_name);
        else if (isTemporaryName(d->d_name))
            names->temporaries.push_back(d->d_name);
    }
    closedir(dir);
    std::sort(names->lists.begin(), names->lists.end());
    std::sort(names->temporaries.begin(), names->temporaries.end());
    return true;
}

// Removes name, but only while it leads to the file open at fd. 0, or the
// error number of a removal that failed.
static int removeIfStill(const char *name, int fd)
{
    struct stat byName, byDescriptor;
    if (lstat(name, &byName) == 0 && fstat(fd, &byDescriptor) == 0 &&
        sameFile(byName, byDescriptor) && unlink(name) != 0)
        return errno;
    return 0;
}

static bool readAll(int fd, std::string *text)
{
    char piece[65536];
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, piece, sizeof piece, at);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text->append(piece, static_cast<size_t>(n));
        at += n;
    }
}

static std::string compose(const char *format, ...) __attribute__((format(printf, 1, 2)));
static std::string compose(const char *format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Removes the list or temporary file name (what tells which) as
// removeIfStill does; one that stays (a directory that may not be written)
// is told: a later -i run would find it and stop.
static void removeOrTell(const char *name, int fd, const char *what)
{
    if (int number = removeIfStill(name, fd))
        results.push_back({name, replaceRecoverFailed,
                           compose(replaceText::recoverNotRemoved, what, std::strerror(number))});
}

static int failed(std::string *message, const std::string &text)
{
    *message = text;
    return replaceRecoverFailed;
}

// What the finish's copy back keeps of e's file: its set-ID bits and, when
// the run kept them, its times.
static Rewrite keptOf(const ListEntry &e)
{
    return {.setIdBits = e.mode, .times = e.preserveDates ? e.oldTimes : nullptr};
}

// A file that holds its new text but not the set-ID bits or times that the
// finish would have put back: told with the finish's message, and not
// settled, so that the list and the temporary file stay for a recovery that
// can put them back (the file system writable again, or its owner's).
static int putBackOrTell(const Rewrite &rw, int outcome, std::string *message)
{
    if (const char *failure = putBackFailure(rw))
        return failed(message, failure);
    return outcome;
}

// Goes on with a copy back that was cut off: the finish's own copy back
// into the file open at fd, with e's set-ID bits and times, then its sync
// and its size check.
static int restore(const ListEntry &e, int fd, int tmp, std::string *message)
{
    std::unique_ptr<char[]> piece(new (std::nothrow) char[pieceSize]);
    if (piece == nullptr)
        return failed(message,
                      compose(replaceText::moveFailed, e.temporary.c_str(), e.name.c_str(),
                              getMFErrorString(moveText::noBuffer), std::strerror(ENOMEM)));
    sigset_t previous;
    holdSignals(&previous);
    Rewrite rw = keptOf(e);
    const char *copyFailed = rewriteFile(fd, tmp, piece.get(), pieceSize, &rw);
    int number = errno;
    if (copyFailed == nullptr && fsync(fd) != 0) {
        copyFailed = moveText::closingOutput;
        number = errno;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (copyFailed != nullptr)
        return failed(message, compose(replaceText::moveFailed, e.temporary.c_str(), e.name.c_str(),
                                       getMFErrorString(copyFailed), std::strerror(number)));
    struct stat now;
    if (fstat(fd, &now) != 0 || now.st_size != e.newSize || rw.copied != e.newSize)
        return failed(message, compose(replaceText::changedDuringCopy, e.temporary.c_str()));
    return putBackOrTell(rw, replaceRecoverRestored, message);
}

// Whether the file of status st, open at fd, is in a state that a cut-off
// copy back of e can leave: empty, or the first part of the new text; true
// too when it holds the whole of it already.
static bool copyBackLeft(const ListEntry &e, int fd, int tmp, const struct stat &st)
{
    return st.st_size <= e.newSize && sameContents(fd, tmp, st.st_size);
}

// Whether the file open at fd, e's file by its device and inode, is one
// made since under an inode number that was freed: its birth time, where
// the file system keeps one, is not the listed one.
static bool madeAnew(const ListEntry &e, int fd)
{
    timespec born = birthTime(fd);
    return (born.tv_sec != 0 || born.tv_nsec != 0) && (e.born.tv_sec != 0 || e.born.tv_nsec != 0) &&
           (born.tv_sec != e.born.tv_sec || born.tv_nsec != e.born.tv_nsec);
}

// Whether e's file, of status st, still has the size and modification time
// the run found: it was never emptied.
static bool asFound(const ListEntry &e, const struct stat &st)
{
    return st.st_size == e.oldSize && st.st_mtim.tv_sec == e.oldTimes[1].tv_sec &&
           st.st_mtim.tv_nsec == e.oldTimes[1].tv_nsec;
}

// e's new text was whole, and its temporary file is gone: the finish
// removes it once the file holds that text, on the disk. A file as the run
// found it, or of the new text's size, is settled; any other is told, and
// settled too, since nothing is left to put back: one longer (no copy back
// leaves more) was written since; one shorter was written since too (the
// user settled it and removed the temporary file, as told to), or emptied
// or cut short by a copy back, its new text lost with the temporary file.
// A list kept for it would stop every later run and keep nothing. A name
// that no longer leads to the listed file is no longer the run's to judge.
static void temporaryGone(const ListEntry &e)
{
    struct stat st;
    const char *reason = nullptr;
    bool linked = false;
    Fd path{resolve(e.name.c_str(), &st, &reason, &linked)};
    if (path.fd < 0 || st.st_dev != e.dev || st.st_ino != e.ino || madeAnew(e, path.fd) ||
        asFound(e, st) || st.st_size == e.newSize)
        return;
    const char *message = st.st_size > e.newSize ? replaceText::recoverGoneWrittenSince
                                                 : replaceText::recoverTextLost;
    results.push_back({e.name, replaceRecoverFailed, compose(message, e.temporary.c_str())});
}

// e's new text was whole in its temporary file, open at tmp with the
// status ts: the file keeps its old text if it was never emptied, holds the
// new one already, or gets it; a file written since is left as it is.
static int recoverWhole(const ListEntry &e, int tmp, const struct stat &ts, std::string *message)
{
    const char *temporary = e.temporary.c_str(), *reason = nullptr;
    struct stat st;
    bool linked = false;
    Fd path{resolve(e.name.c_str(), &st, &reason, &linked)};
    if (path.fd < 0)
        return failed(message,
                      compose(replaceText::recoverRefused,
                              reason != nullptr ? reason : std::strerror(errno), temporary));
    if (st.st_dev != e.dev || st.st_ino != e.ino)
        return failed(message, compose(replaceText::recoverElsewhere, temporary));
    if (madeAnew(e, path.fd))
        return failed(message, compose(replaceText::recoverMadeAnew, temporary));
    if (asFound(e, st))
        return replaceRecoverOld;
    if (ts.st_size != e.newSize)
        return failed(message, compose(replaceText::recoverNotWhole, temporary));
    Fd file{reopen(path.fd, e.name.c_str(), st, linked, O_RDWR)};
    int openErrno = file.fd < 0 ? errno : 0;
    if (file.fd < 0) // read only: it may hold the new text already
        file.fd = reopen(path.fd, e.name.c_str(), st, linked, O_RDONLY);
    if (file.fd >= 0 && !copyBackLeft(e, file.fd, tmp, st))
        return failed(message, compose(replaceText::recoverWrittenSince, temporary));
    if (file.fd >= 0 && st.st_size == e.newSize) {
        // Copied back whole, but perhaps cut off before the copy back's
        // last step: that step again, and the sync.
        Rewrite rw = keptOf(e);
        putBack(file.fd, &rw);
        fsync(file.fd);
        return putBackOrTell(rw, replaceRecoverNew, message);
    }
    if (file.fd < 0 || openErrno != 0)
        return failed(message, compose(replaceText::moveFailed, temporary, e.name.c_str(),
                                       getMFErrorString(moveText::openingOutput),
                                       std::strerror(file.fd < 0 ? errno : openErrno)));
    return restore(e, file.fd, tmp, message);
}

// Settles e's file and tells how; its temporary file goes once it is no
// longer needed. -1 when the temporary file went already: the file is
// settled (temporaryGone tells of one not as expected).
static int recoverEntry(const ListEntry &e)
{
    struct stat ts;
    const char *reason = nullptr;
    bool ours = false;
    errno = 0;
    Fd tmp{openOwn(e.temporary.c_str(), &ts, &reason, &ours)};
    if (tmp.fd < 0 && errno == ENOENT) { // never made, or removed
        if (e.newSize >= 0)
            temporaryGone(e);
        return -1;
    }
    if (tmp.fd >= 0 && (ts.st_dev != e.temporaryDev || ts.st_ino != e.temporaryIno))
        reason = "another file under its name";
    bool trusted = reason == nullptr;
    std::string message;
    int outcome;
    if (e.newSize < 0) // never whole, so the file was never emptied
        outcome = replaceRecoverOld;
    else if (!trusted)
        outcome = failed(
            &message, compose(replaceText::recoverUntrustedTemporary, e.temporary.c_str(), reason));
    else
        outcome = recoverWhole(e, tmp.fd, ts, &message);
    results.push_back({e.name, outcome, message});
    // Only a temporary file that is the run's own goes.
    if (trusted && outcome != replaceRecoverFailed)
        removeOrTell(e.temporary.c_str(), tmp.fd, "temporary file");
    return outcome;
}

// Why the list open at fd, of status st, whose text is read, is not one
// that a run of this user's made here; null when it is.
static const char *listRefusal(ListReading reading, const ListText &list, const struct stat &st)
{
    if (reading == ListReading::malformed)
        return "lines that no run wrote";
    if (list.dev != st.st_dev || list.ino != st.st_ino)
        return "not the file the run made: copied, or moved in";
    return nullptr;
}

// A list that a recovery will not act on, for the user to look at.
static void refuse(const char *name, const char *reason)
{
    results.push_back(
        {name, replaceRecoverFailed, compose(replaceText::recoverUntrustedList, reason)});
}

// Recovers the entries of the list name, unless a running process holds
// it. The temporary files it names go to named; *unsure is set when some
// list here may name temporary files that the others do not: one that a
// running process holds, or one not trusted. The list goes once every
// entry is settled.
static void recoverList(const char *name, std::set<std::string> *named, bool *unsure)
{
    struct stat st;
    const char *reason = nullptr;
    bool ours = false;
    Fd list{openOwn(name, &st, &reason, &ours)};
    if (list.fd < 0) {
        if (ours)
            refuse(name, reason);
        *unsure = *unsure || ours;
        return;
    }
    std::string text;
    if (flock(list.fd, LOCK_EX | LOCK_NB) != 0 || !readAll(list.fd, &text)) {
        *unsure = true;
        return;
    }
    ListText read;
    ListReading reading = readList(text, &read);
    if (reading == ListReading::empty) {
        // Cut off before its first line: it names nothing. A run that made
        // it just now makes another once it has its lock.
        removeOrTell(name, list.fd, "list");
        return;
    }
    if (const char *refusal = listRefusal(reading, read, st)) {
        refuse(name, refusal);
        *unsure = true;
        return;
    }
    bool settled = true;
    for (const ListEntry &e : read.entries) {
        named->insert(e.temporary);
        settled = recoverEntry(e) != replaceRecoverFailed && settled;
    }
    if (settled)
        removeOrTell(name, list.fd, "list");
}

// Whether the list name is one that a recovery would act on now: trusted,
// whole, and held by no running process. *held tells of one that a running
// process holds.
static bool cutOff(const char *name, bool *held)
{
    struct stat st;
    const char *reason = nullptr;
    bool ours = false;
    Fd list{openOwn(name, &st, &reason, &ours)};
    std::string text;
    if (list.fd < 0)
        return false;
    if (flock(list.fd, LOCK_EX | LOCK_NB) != 0) {
        *held = true;
        return false;
    }
    ListText read;
    ListReading reading = readAll(list.fd, &text) ? readList(text, &read) : ListReading::empty;
    return reading == ListReading::whole && listRefusal(reading, read, st) == nullptr;
}

// Whether a running process holds a list here now: its temporary files
// may be being made, before the list names them.
static bool runningHere()
{
    Names now;
    bool held = false;
    if (!readNames(&now))
        return true;
    for (const std::string &name : now.lists)
        cutOff(name.c_str(), &held);
    return held;
}

// A temporary file that no list names was never needed by a recovery: a
// file is emptied only once its list names the temporary file, on the
// disk. It goes, when it is this user's own, nothing here may still name
// it, and it is empty. One that holds bytes is told, and left: a run keeps
// one whose copy back failed, naming it, and one whose list was moved away
// or removed may hold the only copy of a new text.
static void removeUnlisted(const char *name)
{
    struct stat st;
    const char *reason = nullptr;
    bool ours = false;
    Fd tmp{openOwn(name, &st, &reason, &ours)};
    if (tmp.fd < 0)
        return;
    if (st.st_size > 0)
        results.push_back(
            {name, replaceRecoverFailed, compose(replaceText::recoverUnlisted, name)});
    else
        removeOrTell(name, tmp.fd, "temporary file");
}

int replaceRecover()
{
    results.clear();
    Names names;
    if (!readNames(&names))
        return -1;
    std::set<std::string> named;
    bool unsure = false;
    for (const std::string &name : names.lists)
        recoverList(name.c_str(), &named, &unsure);
    // A second look, for a run that began meanwhile: its list is held
    // before its first temporary file is made.
    if (!unsure && !runningHere())
        for (const std::string &name : names.temporaries)
            if (named.count(name) == 0)
                removeUnlisted(name.c_str());
    // The removals, durable: a list that a power cut brought back would be
    // recovered again, harmlessly, but a restored file's sync came first.
    Fd directory{open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.fd >= 0)
        fsync(directory.fd);
    return static_cast<int>(results.size());
}

const char *replaceRecoverResult(int i, int *outcome, const char **message)
{
    if (i < 0 || i >= static_cast<int>(results.size()))
        return nullptr;
    const Recovered &r = results[static_cast<size_t>(i)];
    *outcome = r.outcome;
    *message = r.message.empty() ? nullptr : r.message.c_str();
    return r.name.c_str();
}

bool replaceOwnName(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    const char *last = slash != nullptr ? slash + 1 : path;
    return isListName(last) || isTemporaryName(last);
}

const char *replaceCutOffList()
{
    static std::string found;
    Names names;
    bool held = false;
    if (!readNames(&names))
        return nullptr;
    for (const std::string &name : names.lists) {
        if (cutOff(name.c_str(), &held)) {
            found = name;
            return found.c_str();
        }
    }
    return nullptr;
}
