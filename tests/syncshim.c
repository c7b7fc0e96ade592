/* syncshim.c: preloaded into the programs by their command-line tests, so
 * that syncs can be seen from outside or made to fail.
 * - By default fdatasync takes 300 ms longer, or, with SYNCSHIM_FAIL set,
 *   fails with EIO (floodout's flush to the device).
 * - With SYNCSHIM_FAIL_DATASYNC or SYNCSHIM_FAIL_FSYNC set to a text,
 *   fdatasync or fsync fails with EIO, at once, for a file whose bytes begin
 *   with that text, and acts as usual for every other file (one file of a
 *   batch that spacefold -i syncs together). */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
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

int fdatasync(int fd)
{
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

int fsync(int fd)
{
    if (marked(fd, "SYNCSHIM_FAIL_FSYNC")) {
        errno = EIO;
        return -1;
    }
    return (int)syscall(SYS_fsync, fd);
}
