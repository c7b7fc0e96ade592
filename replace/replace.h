// File replacement: joining paths, moving a file by copy and remove, and
// rewriting a file in place through a temporary file.
//
// Results are numbered error strings, "(N) message", owned by the library;
// a null result means success. The decoders take them apart.
#pragma once

#include <cstdio>
#include <sys/stat.h>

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
//   start:  replaceFile(name, mode, preserveDates, &stream) opens the file
//           once, following a symbolic link as it stands at that moment, and
//           checks it through that descriptor; creates a temporary file
//           "replFileXXXXXX" in the current directory, enters it in the list
//           (below) and stores an output stream on it (opened with mode).
//           replaceFileInput() then gives the stream to read the file from;
//   finish: replaceFile(nullptr, nullptr, 0, nullptr) takes these steps:
//            1. writes out the temporary file; a file that holds the new
//               text already is left as it is, not written at all;
//            2. enters the size of the whole new text in the list;
//            3. syncs the temporary file, the list and the current
//               directory together;
//            4. holds back every asynchronous signal whose default action
//               ends the process;
//            5. unless someone changed the file meanwhile (size,
//               modification time) or its name now leads elsewhere, or the
//               temporary file is no longer whole under its name, rewrites
//               the file through the descriptor opened at start with the
//               temporary file's contents, restores the permission bits
//               that writing clears and, when preserveDates was set, the
//               start's times (to the nanosecond);
//            6. syncs the file;
//            7. checks that it holds the whole new text under its name;
//            8. removes the temporary file (and the list with the last);
//            9. syncs the current directory;
//           10. gives the caller's signal mask back: a signal that came
//               meanwhile takes effect;
//   abort:  replaceFile(replaceFileAbortFlag, nullptr, 0, nullptr) closes the
//           streams and removes the temporary file; no effect when none is
//           open.
// While a temporary file exists and is not yet being copied back, a
// terminating signal left at its default action removes it, and then ends
// the process as it would have.
// The caller writes to the output stream and reads the input stream but
// closes neither. Names are never read or written through after start: only
// compared with the descriptors. Returns null or a numbered error string: 1
// to 4, 7, 9 and 13 refuse a start; 5, 6, 8 to 11, 14, 15 and 26 report a
// failed finish; after 6 (times) and 26 (set-ID bits not put back) the file
// holds its new text. After 8, 9 and 10 the original is as it was; after 11
// and 14 someone cut it or the temporary file short during the copy back, and
// after 15 its name leads elsewhere: the temporary file named keeps the new
// contents.
const char *replaceFile(const char *name, const char *mode, int preserveDates, FILE **stream);

// The stream on the file that the open replacement rewrites, opened at
// start; null, with errno telling why, when the file could not be opened for
// reading. The replacement owns it: finish and abort close it.
FILE *replaceFileInput();

// Not 0 when the last finish failed after the original had been opened for
// writing (message 5 after move failure 10, 11 or 12, or message 11): the
// original may be empty or cut short, and the new contents are whole only in
// the temporary file the message names. 0 after any other finish.
int replaceFileDamagedOriginal();

// Many replacements at once, finished together: the same checks, messages
// and guarantees for each file as replaceFile's, but the syncs of a batch's
// files meet in a few journal commits instead of two for each file.
//   replaceBatchStart(name, mode, preserveDates, &stream, &input, &slot)
//           starts a replacement as replaceFile does and adds it to the
//           batch; input gets the stream to read the file from (null, with
//           errno, when it cannot be read) and slot the number (0 to
//           replaceBatchMax - 1) that asks for its result later.
//           "(12) The file is already in this batch" refuses a file that
//           the batch holds already (under any name): finish the batch,
//           then start it again; "(19) The batch is full" refuses a start
//           beyond replaceBatchMax open replacements;
//   replaceBatchDrop() drops the batch's last replacement, as an abort;
//   replaceBatchFinish(n) finishes the batch's first n replacements, in the
//           order they were started, together; the others stay open and
//           come first in the batch.
//   replaceBatchResult(slot, &damaged) then tells how the replacement
//           started in slot ended: replaceFile's finish result, and
//           replaceFileDamagedOriginal's answer in damaged; valid until
//           slot is started again. A slot not finished since its start
//           answers "(8) No file replacement is open".
inline constexpr int replaceBatchMax = 256;
const char *replaceBatchStart(const char *name, const char *mode, int preserveDates, FILE **stream,
                              FILE **input, int *slot);
int replaceBatchCount();
void replaceBatchDrop();
void replaceBatchFinish(int n);
const char *replaceBatchResult(int slot, int *damaged);

// The numbers of the results that callers tell apart (getRFErrorNumber).
// A start refused because the file is in the batch already, or because the
// process ran out of descriptors, may be retried: finish what is open, then
// start again. The others report a finish that failed: the move of the new
// text failed, the temporary file could not be written, the file changed
// before or during the copy back, the temporary file was cut short, or the
// file's name was given to another file during the copy back.
inline constexpr int replaceMoveFailed = 5, replaceTemporaryFailed = 9, replaceChanged = 10,
                     replaceChangedDuringCopy = 11, replaceAlreadyInBatch = 12,
                     replaceTooManyFiles = 13, replaceTemporaryCutShort = 14,
                     replaceRenamedDuringCopy = 15;

// Recovery after a crash, in the current directory. Every replacement's
// temporary file is entered in a list there ("replListXXXXXX", made and
// locked before the first temporary file) with the file it stands for and,
// before that file is emptied, the size of its whole text (a file found
// changed before its copy back is entered again without it, as never
// emptied, and so is any file whose temporary file the finish removes while
// the list lives on, for files of the batch still open or one left
// damaged: none asks anything more of a recovery); the list goes with the
// last temporary file. replaceRecover() reads the lists that no running
// process holds and settles each file:
//   - one never emptied keeps its old text (replaceRecoverOld);
//   - one that holds the whole new text keeps it, and gets its set-ID bits
//     and kept times back as the copy back's last step puts them
//     (replaceRecoverNew);
//   - one that is empty, or holds the first part of the new text, gets the
//     rest through the finish's own copy back, with its set-ID bits and,
//     when the run kept them, its times (replaceRecoverRestored);
//   - for either of these two, set-ID bits or times that cannot be put
//     back are told with the finish's message (6 or 26, a failure), and
//     the temporary file and the list stay, for a recovery that can;
//   - any other is left as it is, with a message that names the temporary
//     file, which stays (replaceRecoverFailed): written since the crash
//     (replaceRecoverWrittenSince), made anew under an inode number that
//     was freed (replaceRecoverMadeAnew), its name leading elsewhere or to
//     nothing, or the temporary file not whole or not the run's own.
//   A file whose temporary file is gone and that is as the run found it,
//   or of the new text's size (the finish removes a temporary file once its
//   file holds the new text), is settled and not told of; any other is
//   told (a failure) and settled, since nothing is left to put back: one
//   longer than its new text was written since (no copy back leaves more;
//   replaceRecoverGoneWrittenSince), and one shorter was written since or
//   has lost its new text (emptied or cut short by a copy back;
//   replaceRecoverTextLost).
// Only lists and temporary files that nobody else can have made or changed
// are used: regular files of this user's, with one link, that no one else
// may write, and where the run made them (the list names its own device
// and inode, and each temporary file's). A list of this user's that fails
// that is reported (replaceRecoverUntrustedList) and left with the
// temporary files; another user's is theirs and passed by. The temporary
// files of settled files go, and a list whose every file is settled; an
// empty temporary file that no list names was never needed, and goes too,
// unless a running process or a list not trusted may name it; one that
// holds bytes (kept by a run whose copy back failed, or whose list went) is
// told (replaceRecoverUnlisted, a failure) and left. One of these that
// cannot be removed is told under its own name (replaceRecoverNotRemoved,
// a failure) and stays for the next recovery. Returns the number of files
// (and lists and temporary files) it tells of (-1: the directory cannot be
// read); replaceRecoverResult(i, &outcome, &message) gives the i-th one's
// name, its outcome, and for a failure its message.
inline constexpr int replaceRecoverOld = 0, replaceRecoverNew = 1, replaceRecoverRestored = 2,
                     replaceRecoverFailed = 3;
inline constexpr int replaceRecoverRefused = 16, replaceRecoverElsewhere = 17,
                     replaceRecoverMadeAnew = 18, replaceRecoverWrittenSince = 20,
                     replaceRecoverNotWhole = 21, replaceRecoverUntrustedTemporary = 22,
                     replaceRecoverUntrustedList = 23, replaceRecoverNotRemoved = 24,
                     replaceRecoverTextLost = 25, replaceRecoverGoneWrittenSince = 27,
                     replaceRecoverUnlisted = 28;
int replaceRecover();
const char *replaceRecoverResult(int i, int *outcome, const char **message);

// Opens name for reading, once it is known to be a file to read: a regular
// file (or a socket), not a directory, a FIFO or a device, whose open or
// read can have effects of their own. Symbolic links are followed. Returns
// the descriptor with the file's status in st, or -1: with a refusal's
// reason in *reason ("directory", "FIFO/pipe", ..., as a start gives
// them), or with *reason null and errno when the file could not be opened.
int resolveForReading(const char *name, struct stat *st, const char **reason);

// Whether the last component of path is a name the library gives its
// lists and temporary files ("replListXXXXXX", "replFileXXXXXX"): such a
// file is the library's own, never a file to convert.
bool replaceOwnName(const char *path);
// The name of a list in the current directory that a recovery would trust
// and act on, and that no running process holds: a run here was cut off,
// and its files are to be recovered before another run touches them. Null
// when there is none (a list that a recovery would not trust is passed by:
// nobody else can stop a run by planting one).
const char *replaceCutOffList();

// As getMFErrorNumber and getMFErrorString, for replaceFile's results.
int getRFErrorNumber(const char *text);
const char *getRFErrorString(const char *text);
