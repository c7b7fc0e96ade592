// replacement.cpp: starting and ending one file's replacement.
//
// The file is resolved once, at start: its name is opened without any
// access (O_PATH), every check is made on that descriptor, and the file is
// then opened through it for reading and writing. The caller reads the old
// text from that descriptor, and the new text goes back through it, copied
// from the temporary file's own descriptor. After start the names are only
// compared with the descriptors, never read or written through: whoever can
// write a directory on the way cannot slip another file under them.
#include "replace/replacement.h"

#include "replace/messages.h"
#include "replace/resolve.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// The text of a refused start.
static char refusalText[300];

bool isOpen(const Replacement &r)
{
    return isOpen(r.temporary);
}

// Opens the file at pathFd (linked: its name is a symbolic link) for
// reading and writing, or for reading only when it may not be written;
// then a read stream on it.
static void openFile(Replacement *r, int pathFd, bool linked)
{
    r->fd = reopen(pathFd, r->oldFileName, r->startStat, linked, O_RDWR);
    if (r->fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
        r->writeErrno = errno;
        r->fd = reopen(pathFd, r->oldFileName, r->startStat, linked, O_RDONLY);
    }
    if (r->fd >= 0) {
        r->input = fdopen(r->fd, "r");
        if (r->input != nullptr)
            return;
        int saved = errno;
        close(r->fd);
        r->fd = -1;
        errno = saved;
    }
    r->readErrno = errno;
}

// Makes r's temporary file. Null, or the message of the failure.
static const char *makeTemporaryFor(Replacement *r, const char *name, const char *mode)
{
    switch (makeTemporary(&r->temporary, mode, name, r->startStat, r->born, r->preserveD != 0)) {
    case Making::made:
        return nullptr;
    case Making::noFile:
        return outOfDescriptors(errno) ? replaceText::tooManyFiles : replaceText::noTemporary;
    case Making::notListed:
        if (outOfDescriptors(errno))
            return replaceText::tooManyFiles;
        std::snprintf(refusalText, sizeof refusalText, replaceText::temporaryFailed,
                      std::strerror(errno));
        return refusalText;
    case Making::noStream:
        break;
    }
    return replaceText::noStream;
}

// Opens the file that pathFd resolved, keeping the caller's name for it;
// then, unless the file is refused, makes its temporary file. Null, or the
// message of the failure.
static const char *openAndMake(Replacement *r, int pathFd, bool linked, const char *name,
                               const char *mode, bool readOnlyRefused)
{
    size_t size = std::strlen(name) + 1;
    r->oldFileName = static_cast<char *>(std::malloc(size));
    if (r->oldFileName == nullptr) {
        close(pathFd);
        return replaceText::noMemory;
    }
    std::memcpy(r->oldFileName, name, size);
    r->born = birthTime(pathFd);
    openFile(r, pathFd, linked);
    close(pathFd);
    if (r->fd < 0 && outOfDescriptors(r->readErrno))
        return replaceText::tooManyFiles;
    if (readOnlyRefused && r->fd >= 0 && r->writeErrno != 0) {
        char reason[200];
        std::snprintf(reason, sizeof reason, replaceText::notWritable,
                      std::strerror(r->writeErrno));
        std::snprintf(refusalText, sizeof refusalText, replaceText::refused, reason);
        return refusalText;
    }
    return makeTemporaryFor(r, name, mode);
}

const char *startReplacement(Replacement *r, const char *name, const char *mode, int preserveDates,
                             bool readOnlyRefused)
{
    const char *reason = nullptr;
    bool linked = false;
    int pathFd = resolve(name, &r->startStat, &reason, &linked);
    if (pathFd < 0 && reason == nullptr)
        return replaceText::tooManyFiles;
    if (pathFd < 0) {
        std::snprintf(refusalText, sizeof refusalText, replaceText::refused, reason);
        return refusalText;
    }
    r->preserveD = preserveDates;
    const char *failed = openAndMake(r, pathFd, linked, name, mode, readOnlyRefused);
    if (failed != nullptr)
        endReplacement(r, false);
    return failed;
}

void closeReplacement(Replacement *r, bool keepTemporary)
{
    closeTemporary(&r->temporary, keepTemporary);
    if (r->input != nullptr)
        std::fclose(r->input);
    else if (r->fd >= 0)
        close(r->fd);
    std::free(r->oldFileName);
    r->oldFileName = nullptr;
    r->fd = -1;
    r->input = nullptr;
}

void endReplacement(Replacement *r, bool keepTemporary)
{
    closeReplacement(r, keepTemporary);
    endTemporary(&r->temporary);
}
