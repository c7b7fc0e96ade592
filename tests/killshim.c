/* killshim.c: preloaded into spacefold by the crash tests, to end a run by
 * SIGKILL at one chosen call of the file-system calls that the in-place
 * replacement makes itself (stdio's own calls inside the C library cannot be
 * seen from here).
 * - KILLSHIM_AT=N: the N-th such call (from 1) kills the process instead
 *   of being made.
 * - KILLSHIM_COUNT=FILE: at its end the process writes the number of calls
 *   it made to FILE.
 * - KILLSHIM_TRACE=FILE: each ftruncate and fsync appends a line to FILE:
 *   "ftruncate SIZE" with the file's size before it, "fsync file" or
 *   "fsync directory". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static long calls;
static long killAt = -1;

__attribute__((constructor)) static void start(void)
{
    const char *at = getenv("KILLSHIM_AT");
    if (at != NULL)
        killAt = atol(at);
}

__attribute__((destructor)) static void end(void)
{
    const char *count = getenv("KILLSHIM_COUNT");
    if (count == NULL)
        return;
    FILE *f = fopen(count, "w");
    if (f != NULL) {
        fprintf(f, "%ld\n", __atomic_load_n(&calls, __ATOMIC_SEQ_CST));
        fclose(f);
    }
}

static void step(void)
{
    if (__atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST) == killAt)
        kill(getpid(), SIGKILL);
}

/* __extension__: POSIX, not ISO C, makes dlsym's pointer a function's. */
/* Appends one line to the trace, if one is asked for. */
static void trace(const char *what, int fd)
{
    const char *path = getenv("KILLSHIM_TRACE");
    struct stat st;
    if (path == NULL || fstat(fd, &st) != 0)
        return;
    FILE *f = fopen(path, "a");
    if (f == NULL)
        return;
    if (what[0] == 't')
        fprintf(f, "ftruncate %lld\n", (long long)st.st_size);
    else
        fprintf(f, "fsync %s\n", S_ISDIR(st.st_mode) ? "directory" : "file");
    fclose(f);
}

#define NEXT(name) (__extension__(__typeof__(&name)) dlsym(RTLD_NEXT, #name))

int openat(int dir, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    step();
    return NEXT(openat)(dir, path, flags, mode);
}

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    step();
    return NEXT(open)(path, flags, mode);
}

ssize_t write(int fd, const void *buf, size_t n)
{
    step();
    return NEXT(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t offset)
{
    step();
    return NEXT(pwrite)(fd, buf, n, offset);
}

ssize_t copy_file_range(int in, off_t *inOffset, int out, off_t *outOffset, size_t n,
                        unsigned flags)
{
    step();
    return NEXT(copy_file_range)(in, inOffset, out, outOffset, n, flags);
}

int ftruncate(int fd, off_t length)
{
    step();
    trace("truncate", fd);
    return NEXT(ftruncate)(fd, length);
}

int fsync(int fd)
{
    step();
    trace("sync", fd);
    return NEXT(fsync)(fd);
}

int fdatasync(int fd)
{
    step();
    return NEXT(fdatasync)(fd);
}

int fchmod(int fd, mode_t mode)
{
    step();
    return NEXT(fchmod)(fd, mode);
}

int futimens(int fd, const struct timespec times[2])
{
    step();
    return NEXT(futimens)(fd, times);
}

int unlink(const char *path)
{
    step();
    return NEXT(unlink)(path);
}

int close(int fd)
{
    step();
    return NEXT(close)(fd);
}
