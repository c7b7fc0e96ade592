// What the replacement and the recovery after a crash share. Internal to
// the library.
#pragma once

#include <csignal>
#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

// Whether two statuses are of one file.
bool sameFile(const struct stat &a, const struct stat &b);
// Blocks the terminating signals; previous gets the caller's mask back.
void holdSignals(sigset_t *previous);
// Opens name once, following symbolic links as they stand, each judged by
// the rule on other users' links, and checks the file it leads to. Returns
// the descriptor (O_PATH) with its status in st, or -1 with the reason for
// a refusal in *reason (null when the process ran out of descriptors).
int resolve(const char *name, struct stat *st, const char **reason);
// Copies the whole of from into to (emptied), through the kernel where it
// can and otherwise through piece; *copied gets the bytes written. Null, or
// the failed side's move text with errno set.
const char *copyTemporary(int from, int to, char *piece, size_t size, off_t *copied);
// Whether the first size bytes of the files open at a and b are the same.
bool sameContents(int a, int b, off_t size);
