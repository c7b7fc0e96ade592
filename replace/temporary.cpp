// temporary.cpp: making, watching and removing temporary files.
//
// The terminating signals are the asynchronous ones whose default action
// ends the process. While any temporary file is pending, the library takes
// over those left at their default action: the handler removes every
// pending temporary file, and the list, and then lets the signal end the
// process. While a file is rewritten the caller holds the signals instead
// (holdSignals), until the file and its new text are on the disk.
#include "replace/temporary.h"

#include "replace/replace.h"
#include "replace/resolve.h"
#include "replace/tempList.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>
#include <utility>

// The temporary files that a signal removes: a replacement of its own and
// a batch's.
constexpr int maxPending = replaceBatchMax + 1;
static Temporary *volatile pending[maxPending];
static volatile sig_atomic_t pendingCount;
// The signals whose default action the library replaced, and how many
// temporary files asked for that.
static sigset_t watched;
static int watchers;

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

void holdSignals(sigset_t *previous)
{
    sigset_t held = terminatingSignals();
    sigprocmask(SIG_BLOCK, &held, previous);
}

bool isOpen(const Temporary &t)
{
    return t.fd >= 0;
}

void removeTemporary(const Temporary &t)
{
    struct stat byName, byDescriptor = t.made;
    if (t.fd >= 0 && t.name[0] != '\0' && lstat(t.name, &byName) == 0 &&
        (byDescriptor.st_ino != 0 || fstat(t.fd, &byDescriptor) == 0) &&
        sameFile(byName, byDescriptor))
        unlink(t.name);
}

static void removeTemporariesAndEnd(int number)
{
    for (int i = 0; i < pendingCount; i++)
        removeTemporary(*pending[i]);
    listRemove();
    // The default action comes back only now: a second signal meanwhile,
    // in a thread that does not block it, runs this clean-up too rather
    // than ending the process in the middle of this one. The signal raised
    // waits for the handler's return, and then ends the process.
    struct sigaction byDefault {
    };
    byDefault.sa_handler = SIG_DFL;
    sigaction(number, &byDefault, nullptr);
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
    ours.sa_mask = all; // in the handling thread, no other one cuts it short
    for (int s = 1; s < NSIG; s++) {
        struct sigaction existing;
        if (sigismember(&all, s) != 1 || sigaction(s, nullptr, &existing) != 0 ||
            existing.sa_handler != SIG_DFL || (existing.sa_flags & SA_SIGINFO) != 0)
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

static void addPending(Temporary *t)
{
    pending[pendingCount] = t;
    pendingCount = pendingCount + 1;
}

static void dropPending(const Temporary *t)
{
    for (int i = 0; i < pendingCount; i++) {
        if (pending[i] != t)
            continue;
        pending[i] = pending[pendingCount - 1];
        pendingCount = pendingCount - 1;
        return;
    }
}

// Makes t's file and enters it in the list, which is made first: a
// recovery meanwhile finds the list held, and leaves alone what it does not
// name yet. 0, or the error number, with made telling which step failed.
static int makeAndList(Temporary *t, const char *name, const struct stat &st, const timespec &born,
                       bool preserveDates, Making *made)
{
    // The list is made where the temporary file would be: a directory that
    // refuses one refuses the other, with the same message.
    *made = Making::noFile;
    if (listDescriptor() < 0)
        if (int number = listOpen())
            return number;
    std::strcpy(t->name, "replFileXXXXXX");
    t->fd = mkostemp(t->name, O_CLOEXEC);
    if (t->fd < 0)
        return errno;
    *made = Making::notListed;
    addPending(t);
    struct stat ts;
    if (fstat(t->fd, &ts) != 0)
        return errno;
    t->made = ts;
    if (int number = listStarted(t->name, ts, name, st, born, preserveDates))
        return number;
    *made = Making::made;
    return 0;
}

Making makeTemporary(Temporary *t, const char *mode, const char *name, const struct stat &st,
                     const timespec &born, bool preserveDates)
{
    watchSignals();
    t->watching = true;
    sigset_t previous;
    holdSignals(&previous);
    Making made;
    int number = makeAndList(t, name, st, born, preserveDates, &made);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (made != Making::made) {
        errno = number;
        return made;
    }
    t->stream = fdopen(t->fd, mode);
    return t->stream != nullptr ? Making::made : Making::noStream;
}

void closeTemporary(Temporary *t, bool keep)
{
    if (!keep)
        removeTemporary(*t);
    // Marked closed first: a signal during the close passes it by instead
    // of meeting a descriptor number that the kernel may give away.
    int fd = std::exchange(t->fd, -1);
    if (FILE *stream = std::exchange(t->stream, nullptr))
        std::fclose(stream);
    else if (fd >= 0)
        close(fd);
}

int temporariesOpen()
{
    return pendingCount;
}

void endTemporary(Temporary *t)
{
    dropPending(t);
    t->name[0] = '\0';
    if (t->watching)
        unwatchSignals();
    t->watching = false;
    if (pendingCount == 0)
        listEnd();
}
