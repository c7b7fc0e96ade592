// resolve.h: a file's name resolved once, into a descriptor that every
// check and every later step goes through. Internal to the library.
#pragma once

#include <cerrno>
#include <ctime>
#include <sys/stat.h>

// Whether two statuses are of one file.
inline bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether an error number tells of a limit on open descriptors.
inline bool outOfDescriptors(int number)
{
    return number == EMFILE || number == ENFILE;
}

// Opens name once, following symbolic links as they stand, each judged by
// the rule on other users' links, and checks the file it leads to. Returns
// the descriptor (O_PATH) with its status in st, and in *linked whether
// name itself is a symbolic link; or -1 with the reason for a refusal in
// *reason (null when the process ran out of descriptors).
int resolve(const char *name, struct stat *st, const char **reason, bool *linked);

// Opens the file that pathFd holds (resolved from name, of status st;
// linked: name was a symbolic link) with flags, as any later step opens it:
// through /proc, which leads to that very file; without /proc, by name once
// more, but not into a FIFO's or device's open (O_NONBLOCK, cleared after),
// nor through a link unless name was one to a regular file, and only when
// it is the file resolved. The descriptor, or -1 with errno (ESTALE: the
// name leads elsewhere now).
int reopen(int pathFd, const char *name, const struct stat &st, bool linked, int flags);

// The birth time of the file open at fd, or zero where the file system
// does not tell it: with the inode number it tells a file from one made
// later under a number that was freed.
timespec birthTime(int fd);
