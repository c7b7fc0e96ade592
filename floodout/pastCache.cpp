// pastCache.cpp: O_DIRECT, or dropping the cached pages where it is refused.
#include "floodout/pastCache.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CachePath pastCache(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
        return CachePath::none;
    off_t at = lseek(fd, 0, SEEK_CUR);
    int flags = fcntl(fd, F_GETFL);
    if (at >= 0 && at % static_cast<off_t>(directAlignment) == 0 && flags != -1 &&
        fcntl(fd, F_SETFL, flags | O_DIRECT) == 0)
        return CachePath::direct;
    return CachePath::dropped;
}

const char *cachePathText(CachePath path)
{
    switch (path) {
    case CachePath::direct:
        return " (O_DIRECT)";
    case CachePath::dropped:
        return " (cache dropped)";
    case CachePath::none:
        break;
    }
    return "";
}

int directOff(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags == -1 ? -1 : fcntl(fd, F_SETFL, flags & ~O_DIRECT);
}

int dropCache(int fd, off_t from, off_t length)
{
    // Dirty pages are not dropped: they go to the device first. A
    // descriptor open only for reading may be synced too.
    if (fdatasync(fd) != 0 && errno != EINVAL)
        return -1;
    int error = posix_fadvise(fd, from, length, POSIX_FADV_DONTNEED);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}
