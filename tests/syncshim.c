/* syncshim.c: preloaded into the programs by their command-line tests, so
 * that syncs can be seen from outside or made to fail.
 * - By default fdatasync takes 300 ms longer, or, with SYNCSHIM_FAIL set,
 *   fails with EIO (floodout's flush to the device).
 * - With SYNCSHIM_FAIL_DATASYNC or SYNCSHIM_FAIL_FSYNC set to a text,
 *   fdatasync or fsync fails with EIO, at once, for a file whose bytes begin
 *   with that text, and acts as usual for every other file (one file of a
 *   batch that spacefold -i syncs together).
 * - With SYNCSHIM_BAD_READ set to "START:LENGTH", a read or pread of a
 *   regular file or block device that touches those bytes fails with EIO,
 *   as a read that meets a device's bad block does.
 * - With SYNCSHIM_STOP_IN_FLUSH set, the first sync_file_range or
 *   fdatasync raises SIGINT (floodout's flush stopped by Ctrl-C).
 * - With SYNCSHIM_TERM_TWICE set, the first fdatasync sends SIGTERM to the
 *   process, and the first unlink (the handler's clean-up) sends it again
 *   and waits 200 ms, time for a thread that takes it to end the process:
 *   a kill repeated.
 * - With SYNCSHIM_FAIL_MKOSTEMP set to N, the N-th mkostemp (from 1) fails
 *   with ENOSPC: a list or temporary file that cannot be made. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* sync_file_range */
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* Whether the file open at fd begins with the text in variable. */
static int marked(int fd, const char *variable)
{
    const char *mark = getenv(variable);
    if (mark == NULL)
        return 0;
    char head[64];
    size_t length = strlen(mark) < sizeof head ? strlen(mark) : sizeof head;
    return pread(fd, head, length, 0) == (ssize_t)length && memcmp(head, mark, length) == 0;
}

static void stopInFlush(void);

int fdatasync(int fd)
{
    static int sent;
    stopInFlush();
    if (getenv("SYNCSHIM_TERM_TWICE") != NULL && !__atomic_exchange_n(&sent, 1, __ATOMIC_SEQ_CST))
        kill(getpid(), SIGTERM);
    if (getenv("SYNCSHIM_FAIL") != NULL || marked(fd, "SYNCSHIM_FAIL_DATASYNC")) {
        errno = EIO;
        return -1;
    }
    if (getenv("SYNCSHIM_FAIL_DATASYNC") == NULL && getenv("SYNCSHIM_FAIL_FSYNC") == NULL) {
        const struct timespec pause = {0, 300000000};
        nanosleep(&pause, NULL);
    }
    return (int)syscall(SYS_fdatasync, fd);
}

int unlink(const char *path)
{
    static int sent;
    if (getenv("SYNCSHIM_TERM_TWICE") != NULL && !__atomic_exchange_n(&sent, 1, __ATOMIC_SEQ_CST)) {
        const struct timespec pause = {0, 200000000};
        kill(getpid(), SIGTERM);
        nanosleep(&pause, NULL);
    }
    return (int)syscall(SYS_unlinkat, AT_FDCWD, path, 0);
}

/* A Ctrl-C typed while the device takes the data. */
static void stopInFlush(void)
{
    static int raised;
    if (getenv("SYNCSHIM_STOP_IN_FLUSH") != NULL && !raised) {
        raised = 1;
        raise(SIGINT);
    }
}

int sync_file_range(int fd, off64_t at, off64_t size, unsigned int flags)
{
    stopInFlush();
    return (int)syscall(SYS_sync_file_range, fd, at, size, flags);
}

int fsync(int fd)
{
    if (marked(fd, "SYNCSHIM_FAIL_FSYNC")) {
        errno = EIO;
        return -1;
    }
    return (int)syscall(SYS_fsync, fd);
}

/* Whether size bytes at offset at of the file open at fd touch the bad
 * bytes of SYNCSHIM_BAD_READ. */
static int badRead(int fd, off_t at, size_t size)
{
    const char *bad = getenv("SYNCSHIM_BAD_READ");
    long long start, length;
    struct stat st;
    if (bad == NULL || sscanf(bad, "%lld:%lld", &start, &length) != 2 || at < 0 ||
        fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
        return 0;
    return at < start + length && at + (off_t)size > start;
}

ssize_t read(int fd, void *buf, size_t size)
{
    if (badRead(fd, lseek(fd, 0, SEEK_CUR), size)) {
        errno = EIO;
        return -1;
    }
    return syscall(SYS_read, fd, buf, size);
}

ssize_t pread(int fd, void *buf, size_t size, off_t at)
{
    if (badRead(fd, at, size)) {
        errno = EIO;
        return -1;
    }
    return syscall(SYS_pread64, fd, buf, size, at);
}

int mkostemp(char *name, int flags)
{
    static int calls;
    /* __extension__: POSIX, not ISO C, makes dlsym's pointer a function's. */
    __extension__ int (*real)(char *, int) = (int (*)(char *, int))dlsym(RTLD_NEXT, "mkostemp");
    const char *fail = getenv("SYNCSHIM_FAIL_MKOSTEMP");
    if (fail != NULL && __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST) == atoi(fail)) {
        errno = ENOSPC;
        return -1;
    }
    return real(name, flags);
}
