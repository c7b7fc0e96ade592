// File replacement: joining paths, moving a file by copy and remove, and
// rewriting a file in place through a temporary file.
//
// Results are numbered error strings, "(N) message", owned by the library;
// a null result means success. The decoders take them apart.
#pragma once

#include <cstdio>

// The module's identification string.
extern char rcsid_joinPath[];

// Joins components with '/', passing over empty ones, and folds every run of
// '/' and '\\' into one '/'. Array form: components is an array ended by a
// null pointer and further arguments are ignored. List form: components is
// null and the components follow as arguments, ended by a null pointer.
// The caller frees the result; null when no memory could be had.
char *joinPath(const char *const *components, ...);

// Moves source to destination by copying its bytes and then removing it; a
// destination directory receives the file under the source's last name
// component; an existing destination file is rewritten in place and keeps
// its permissions, owner and links. The destination gets the source's access
// and modification times. The copy is synced to the disk before the source
// is removed; a failed sync is reported as a failed close (12). Returns null
// or a numbered error string (1 to 16, or 17 when both names are one file),
// with errno as the failing call left it. A destination that existed before
// the move is never removed, whatever fails.
const char *movefile(const char *source, const char *destination);

// The number N of "(N) ..." (one to four digits), or -1 for any other text.
int getMFErrorNumber(const char *text);
// The text after the first ") " in text, or text itself when there is none.
const char *getMFErrorString(const char *text);

// The name that turns a replaceFile call into an abort.
inline constexpr char replaceFileAbortFlag[] = "replaceFileAbortFlagString8753";

// One replacement at a time, driven through one entry point:
//   start:  replaceFile(name, mode, preserveDates, &stream) checks the file,
//           creates a temporary file "replFileXXXXXX" in the current
//           directory and stores an output stream on it (opened with mode);
//   finish: replaceFile(nullptr, nullptr, 0, nullptr) closes the stream,
//           syncs the temporary file to the disk and, unless someone changed
//           the file meanwhile (size, modification time, device or inode),
//           moves the temporary file's contents onto the file, restoring its
//           times when preserveDates was set. SIGHUP, SIGINT, SIGQUIT and
//           SIGTERM are held back from the start of the move until the move
//           (with its sync and the removal of the temporary file) and the
//           setting of the times are done; then the caller's signal mask is
//           restored, and a signal that came meanwhile takes effect;
//   abort:  replaceFile(replaceFileAbortFlag, nullptr, 0, nullptr) closes the
//           stream and removes the temporary file; no effect when none is open.
// The caller writes to the stream but never closes it. Returns null or a
// numbered error string: 1 to 4 and 7 refuse a start, 5, 6, 8, 9 and 10 report
// a failed finish. After 8, 9 and 10 the original is as it was.
const char *replaceFile(const char *name, const char *mode, int preserveDates, FILE **stream);

// Not 0 when the last finish failed after the original had been opened for
// writing (message 5 after move failure 10, 11 or 12): the original may be
// empty or cut short, and the new contents are whole only in the temporary
// file the message names. 0 after any other finish.
int replaceFileDamagedOriginal();

// As getMFErrorNumber and getMFErrorString, for replaceFile's results.
int getRFErrorNumber(const char *text);
const char *getRFErrorString(const char *text);
