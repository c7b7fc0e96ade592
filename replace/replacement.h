// replacement.h: one file being replaced, from its start to its end.
// Internal to the library.
#pragma once

#include "replace/temporary.h"

#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

// One file being replaced. Its states:
//   idle:      Replacement{}: nothing open; a free slot.
//   started:   isOpen: the file was checked and is open through fd, for
//              reading and writing, or for reading only (writeErrno tells
//              why), or not at all (readErrno tells why); input reads fd;
//              the temporary file is open and its stream is the caller's
//              to write; oldFileName is the caller's name for the file.
//   finishing: within a finish: written is what the temporary file holds
//              once flushed; the copy back leaves copyOutcome, and for a
//              failure copyFailure and copyErrno, and emptied, copied and
//              putBackFailure (the message of the set-ID bits or times not
//              put back); syncErrno tells how the file's sync went.
//   ended:     everything closed, the temporary file removed or kept (when
//              it holds the only whole copy of the new text); result (null,
//              or the message, which may be composed in composed) and
//              damaged tell the outcome until the slot is started again.
struct Replacement {
    char *oldFileName = nullptr;          // the caller's name for the file
    int fd = -1;                          // the file: read/write, or read only
    int writeErrno = 0;                   // why fd is not open for writing
    int readErrno = 0;                    // why there is no fd at all
    FILE *input = nullptr;                // reads fd; handed to the caller
    struct stat startStat = {};           // the file at start
    timespec born = {};                   // its birth time, where known
    int preserveD = 0;                    // restore startStat's times
    Temporary temporary;                  // its stream is handed to the caller
    off_t written = 0;                    // bytes in the temporary file, once flushed
    off_t copied = 0;                     // bytes copied back
    const char *putBackFailure = nullptr; // set-ID bits or times not put back
    bool temporaryKept = false;           // it ended keeping its temporary file
    // What the copy back, in its own thread, found: how it ended, the move
    // text and error number of a failure, and whether the file had been
    // emptied.
    int copyOutcome = 0;
    const char *copyFailure = nullptr;
    int copyErrno = 0;
    bool emptied = false;
    int syncErrno = 0; // of the file's own sync after the copy back
    // How it ended: null, or the message; damaged as
    // replaceFileDamagedOriginal tells.
    const char *result = nullptr;
    int damaged = 0;
    char composed[2000] = "";
};

// Whether r is started (or finishing): it holds its temporary file.
bool isOpen(const Replacement &r);

// Starts a replacement of name: r is idle before and, unless a message
// comes back, started after; after a message it is idle again. With
// readOnlyRefused, a file that can be read but not written is refused
// before anything is made.
const char *startReplacement(Replacement *r, const char *name, const char *mode, int preserveDates,
                             bool readOnlyRefused);

// Closes what r holds open and removes the temporary file unless
// keepTemporary (it holds the only whole copy of the new text). Touches
// nothing but r: files are closed side by side.
void closeReplacement(Replacement *r, bool keepTemporary);
// Ends r: closes it, and lets its temporary file go. The outcome (result,
// damaged, composed) stays readable until the slot is started again.
void endReplacement(Replacement *r, bool keepTemporary);
