// resolve.h: a file's name resolved once, into a descriptor that every
// check and every later step goes through. Internal to the library.
#pragma once

#include <cerrno>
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
// the descriptor (O_PATH) with its status in st, or -1 with the reason for
// a refusal in *reason (null when the process ran out of descriptors).
int resolve(const char *name, struct stat *st, const char **reason);
