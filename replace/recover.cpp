// recover.cpp: putting files back after a run that a crash ended.
//
// Each list in the current directory pairs temporary files with their
// files. A file is emptied only once the list says its text is whole and
// that is on the disk, so for every entry one of these holds:
// - the text was never whole: the file was never touched;
// - the file still has the size and modification time it had at start: it
//   was not emptied (or holds the same text again);
// - otherwise it was emptied, and the temporary file holds its whole new
//   text, which goes back through the same copy as a finish's.
// A list that a running process holds locked is passed by.
#include "replace/replace.h"
#include "replace/copy.h"
#include "replace/messages.h"
#include "replace/resolve.h"
#include "replace/temporary.h"
#include "replace/tempList.h"

#include <cerrno>
#include <csignal>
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

} // namespace

// Removes name, but only while it leads to the file open at fd.
static void removeIfStill(const char *name, int fd)
{
    struct stat byName, byDescriptor;
    if (lstat(name, &byName) == 0 && fstat(fd, &byDescriptor) == 0 &&
        sameFile(byName, byDescriptor))
        unlink(name);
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

static int failed(std::string *message, const std::string &text)
{
    *message = text;
    return replaceRecoverFailed;
}

// Writes the temporary file's text into the file, emptied, and syncs it:
// the copy of a finish, with the terminating signals held.
static int restore(const ListEntry &e, int pathFd, int tmp, std::string *message)
{
    char through[sizeof "/proc/self/fd/" + 12];
    std::snprintf(through, sizeof through, "/proc/self/fd/%d", pathFd);
    Fd file{open(through, O_RDWR | O_NOCTTY | O_CLOEXEC)};
    std::unique_ptr<char[]> piece(new (std::nothrow) char[pieceSize]);
    if (file.fd < 0 || piece == nullptr)
        return failed(message,
                      "(9) Cannot open the file for writing: " + std::string(std::strerror(errno)));
    sigset_t previous;
    holdSignals(&previous);
    off_t copied = 0;
    const char *copyFailed = ftruncate(file.fd, 0) != 0
                                 ? moveText::writing
                                 : copyTemporary(tmp, file.fd, piece.get(), pieceSize, &copied);
    int number = errno;
    if (copyFailed == nullptr && e.preserveDates)
        futimens(file.fd, e.oldTimes);
    if (copyFailed == nullptr && fsync(file.fd) != 0) {
        copyFailed = moveText::closingOutput;
        number = errno;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (copyFailed != nullptr) {
        return failed(message, "(5) " + std::string(getMFErrorString(copyFailed)) + ": " +
                                   std::strerror(number) + ": the new text is still in \"" +
                                   e.temporary + "\"");
    }
    struct stat now;
    if (fstat(file.fd, &now) != 0 || now.st_size != e.newSize || copied != e.newSize)
        return failed(message, "(11) File changed by someone else during the copy back: the "
                               "new text is still in \"" +
                                   e.temporary + "\"");
    return replaceRecoverRestored;
}

// e's new text was whole in its temporary file, open at tmp with the status
// ts: the file keeps its old text if it was never emptied, holds the new one
// already, or gets it back.
static int recoverWhole(const ListEntry &e, int tmp, const struct stat &ts, std::string *message)
{
    const char *reason = nullptr;
    struct stat st;
    Fd path{resolve(e.name.c_str(), &st, &reason)};
    if (path.fd < 0)
        return failed(message, "(1) " +
                                   std::string(reason != nullptr ? reason : std::strerror(errno)) +
                                   ": the new text is in \"" + e.temporary + "\"");
    if (st.st_dev != e.dev || st.st_ino != e.ino)
        return failed(message, "(16) The name leads to another file now: the new text is in \"" +
                                   e.temporary + "\"");
    bool untouched = st.st_size == e.oldSize && st.st_mtim.tv_sec == e.oldTimes[1].tv_sec &&
                     st.st_mtim.tv_nsec == e.oldTimes[1].tv_nsec;
    if (untouched)
        return replaceRecoverOld;
    if (ts.st_size != e.newSize)
        return failed(message, "(14) The temporary file \"" + e.temporary +
                                   "\" does not hold the whole new text");
    char through[sizeof "/proc/self/fd/" + 12];
    std::snprintf(through, sizeof through, "/proc/self/fd/%d", path.fd);
    Fd reader{open(through, O_RDONLY | O_NOCTTY | O_CLOEXEC)};
    bool whole =
        reader.fd >= 0 && st.st_size == e.newSize && sameContents(reader.fd, tmp, e.newSize);
    return whole ? replaceRecoverNew : restore(e, path.fd, tmp, message);
}

// Puts e's file back to its old or its new text; the temporary file goes
// once it is no longer needed.
static int recoverEntry(const ListEntry &e, std::string *message)
{
    Fd tmp{open(e.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat ts;
    if (tmp.fd < 0 && errno == ENOENT)
        return -1; // removed after its copy back, or never made
    if (tmp.fd < 0 || fstat(tmp.fd, &ts) != 0 || !S_ISREG(ts.st_mode) || ts.st_uid != geteuid())
        return failed(message, "(17) Cannot use the temporary file \"" + e.temporary + "\"");
    int outcome = e.newSize >= 0 ? recoverWhole(e, tmp.fd, ts, message) : replaceRecoverOld;
    if (outcome != replaceRecoverFailed)
        removeIfStill(e.temporary.c_str(), tmp.fd);
    return outcome;
}

// Recovers the entries of the list name, unless a running process holds
// it; the temporary files it names go to named. The list goes once every
// entry is settled.
static void recoverList(const char *name, std::set<std::string> *named)
{
    Fd list{open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat st;
    std::string text;
    if (list.fd < 0 || fstat(list.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        !readAll(list.fd, &text))
        return;
    std::vector<ListEntry> entries = readList(text);
    for (const ListEntry &e : entries)
        named->insert(e.temporary);
    if (flock(list.fd, LOCK_EX | LOCK_NB) != 0)
        return;
    bool settled = true;
    for (const ListEntry &e : entries) {
        std::string message;
        int outcome = recoverEntry(e, &message);
        if (outcome < 0)
            continue;
        settled = settled && outcome != replaceRecoverFailed;
        results.push_back({e.name, outcome, message});
    }
    if (settled)
        removeIfStill(name, list.fd);
}

// A temporary file that no list names was never whole: no file was emptied
// for it. An empty one (made just before a crash) goes; one with text is
// left for its owner to look at.
static void recoverOrphan(const char *name)
{
    Fd tmp{open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat st;
    if (tmp.fd < 0 || fstat(tmp.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
        return;
    if (st.st_size == 0) {
        removeIfStill(name, tmp.fd);
        return;
    }
    results.push_back({name, replaceRecoverFailed, "(17) No list names this temporary file"});
}

int replaceRecover()
{
    results.clear();
    std::vector<std::string> lists, temporaries;
    DIR *dir = opendir(".");
    if (dir == nullptr)
        return -1;
    while (const dirent *d = readdir(dir)) {
        if (isListName(d->d_name))
            lists.push_back(d->d_name);
        else if (isTemporaryName(d->d_name))
            temporaries.push_back(d->d_name);
    }
    closedir(dir);
    std::set<std::string> named;
    for (const std::string &name : lists)
        recoverList(name.c_str(), &named);
    for (const std::string &name : temporaries)
        if (named.count(name) == 0)
            recoverOrphan(name.c_str());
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
