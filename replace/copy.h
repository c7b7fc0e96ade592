// copy.h: copying one file's bytes into another, through the kernel where
// it can and otherwise through memory, and comparing them. Internal to the
// library.
#pragma once

#include <cstddef>
#include <ctime>
#include <sys/types.h>

// Copies from the descriptor from into to inside the kernel, which also
// shares the blocks where the file system can, until the end or until the
// kernel cannot go on. in and out hold the offsets to copy from and to and
// are moved on; null stands for the descriptor's own offset. 0 at the end;
// -1 with errno when the kernel could not finish, for whatever reason: a
// copy through memory then goes on from where it stopped and meets any real
// error itself, with the number that tells a read from a write.
ssize_t copyInKernel(int from, off_t *in, int to, off_t *out);
// Whether the first size bytes of the files open at a and b are the same.
bool sameContents(int a, int b, off_t size);

// What rewriting a file from its temporary file keeps of it, and what it
// found.
struct Rewrite {
    mode_t setIdBits = 0;            // set-user-ID and set-group-ID bits to keep
    const timespec *times = nullptr; // access and modification times, or null
    off_t copied = 0;                // bytes written into the file
    bool timesFailed = false;        // the times could not be set
    bool bitsFailed = false;         // the set-ID bits could not be put back
};

// The one copy back, of a finish and of a recovery alike: empties the file
// open for writing at fd, copies the whole temporary file open at tmp into
// it (through piece, of size bytes, where the kernel cannot), puts back the
// bits of rw->setIdBits that writing cleared (the owner, or root, may
// always) and sets rw->times. The caller holds the terminating signals and
// syncs the file afterwards. Null, or the failed step's move text with
// errno set.
const char *rewriteFile(int fd, int tmp, char *piece, size_t size, Rewrite *rw);
// Its last step alone, for a file that holds the whole new text already
// (a copy back cut off after its copy): puts back the bits of
// rw->setIdBits that writing cleared and sets rw->times; what fails is
// told in rw->bitsFailed and rw->timesFailed.
void putBack(int fd, Rewrite *rw);
// The message of a putBack that failed: a numbered text, or null.
const char *putBackFailure(const Rewrite &rw);
