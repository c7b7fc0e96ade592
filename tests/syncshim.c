/* syncshim.c: preloaded into floodout by its command-line tests, so that the
 * flush to the device can be seen from outside: fdatasync takes 300 ms
 * longer, or, with SYNCSHIM_FAIL set, fails with EIO. */
#include <errno.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

int fdatasync(int fd)
{
    if (getenv("SYNCSHIM_FAIL") != NULL) {
        errno = EIO;
        return -1;
    }
    const struct timespec pause = {0, 300000000};
    nanosleep(&pause, NULL);
    return (int)syscall(SYS_fdatasync, fd);
}
