// closeStream.cpp: the close-and-check every program ends its output with.
#include "common/closeStream.h"

#include <cerrno>
#include <cstdio>

int closeStream(FILE *stream)
{
    bool failedBefore = std::ferror(stream) != 0;
    int flushed = std::fflush(stream);
    int flushErrno = errno;
    if (std::fclose(stream) != 0)
        return -1;
    if (flushed != 0) {
        errno = flushErrno;
        return -1;
    }
    if (failedBefore) {
        errno = EIO;
        return -1;
    }
    return 0;
}
