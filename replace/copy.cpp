// copy.cpp: copying one file's bytes into another, and comparing them.
#include "replace/copy.h"

#include "replace/messages.h"

#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

ssize_t copyInKernel(int from, off_t *in, int to, off_t *out)
{
    ssize_t n;
    while ((n = copy_file_range(from, in, to, out, size_t{1} << 30, 0)) > 0) {
    }
    return n;
}

// Copies the temporary file into the file from where *from and *to stand,
// through piece. Null, or the failed side's text with errno set.
static const char *copyThroughMemory(int from, int to, char *piece, size_t size, off_t *inOffset,
                                     off_t *outOffset)
{
    for (;;) {
        ssize_t got = pread(from, piece, size, *inOffset);
        if (got < 0)
            return moveText::reading;
        if (got == 0)
            return nullptr;
        *inOffset += got;
        for (ssize_t put = 0; put < got;) {
            ssize_t n = pwrite(to, piece + put, static_cast<size_t>(got - put), *outOffset);
            if (n < 0)
                return moveText::writing;
            put += n;
            *outOffset += n;
        }
    }
}

// Copies the whole of from into to (emptied), through the kernel where it
// can and otherwise through piece; *copied gets the bytes written. Null, or
// the failed side's move text with errno set.
static const char *copyTemporary(int from, int to, char *piece, size_t size, off_t *copied)
{
    off_t in = 0, out = 0;
    const char *failed = copyInKernel(from, &in, to, &out) < 0
                             ? copyThroughMemory(from, to, piece, size, &in, &out)
                             : nullptr;
    *copied = out;
    return failed;
}

bool sameContents(int a, int b, off_t size)
{
    std::unique_ptr<char[]> x(new char[65536]), y(new char[65536]);
    for (off_t at = 0; at < size;) {
        ssize_t n = pread(a, x.get(), 65536, at);
        if (n <= 0 || pread(b, y.get(), static_cast<size_t>(n), at) != n ||
            std::memcmp(x.get(), y.get(), static_cast<size_t>(n)) != 0)
            return false;
        at += n;
    }
    return true;
}

const char *rewriteFile(int fd, int tmp, char *piece, size_t size, Rewrite *rw)
{
    if (ftruncate(fd, 0) != 0)
        return moveText::writing;
    if (const char *failed = copyTemporary(tmp, fd, piece, size, &rw->copied))
        return failed;
    putBack(fd, rw);
    return nullptr;
}

void putBack(int fd, Rewrite *rw)
{
    struct stat after;
    mode_t cleared = rw->setIdBits & (S_ISUID | S_ISGID);
    if (cleared != 0)
        rw->bitsFailed =
            fstat(fd, &after) != 0 || ((cleared &= ~after.st_mode) != 0 &&
                                       fchmod(fd, (after.st_mode & 07777) | cleared) != 0);
    if (rw->times != nullptr)
        rw->timesFailed = futimens(fd, rw->times) != 0;
}

const char *putBackFailure(const Rewrite &rw)
{
    // The bits first: a file that lost them is no longer what it was.
    if (rw.bitsFailed)
        return replaceText::setIdBitsNotSet;
    return rw.timesFailed ? replaceText::datesNotSet : nullptr;
}
