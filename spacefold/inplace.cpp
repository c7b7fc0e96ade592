// inplace.cpp: converting named files in place.
//
// Files go through in batches: each is converted into its own temporary
// file, then the replacement library puts the whole batch back at once, so
// that the syncs of many small files share their waits. What a file's turn
// prints (the -V line, its messages) is written when its batch ends, in the
// order of the names.
#include "spacefold/inplace.h"

#include "common/error.h"
#include "replace/replace.h"
#include "spacefold/fold.h"
#include "spacefold/settings.h"
#include "spacefold/usage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#ifndef SPACEFOLD_BATCH_FILES
#define SPACEFOLD_BATCH_FILES replaceBatchMax
#endif

namespace
{

// A batch ends after this many files (fewer when the process may open few
// descriptors: each file of a batch holds two), or once its files hold this
// many bytes: disk use and open descriptors stay small. A file at least
// that large is a batch of its own.
constexpr int batchFiles = SPACEFOLD_BATCH_FILES;
constexpr off_t batchBytes = off_t{64} << 20;
static_assert(batchFiles >= 1 && batchFiles <= replaceBatchMax);

// One name's turn, reported when its batch ends.
struct Turn {
    const char *name;
    int slot = -1;            // in the batch: its finish tells the outcome
    std::string refusal = {}; // or the refusal of its start,
    int openErrno = 0;        // or why it could not be opened for reading
    int spacing = 0;          // its own, with --editorconfig
    bool leftAsItIs = false;  // its indentation is spaces by its settings
};

struct Run {
    Conversion conversion;
    Walk *walk;
    bool preserveDates, verbose;
    int batchFiles = 1;           // as the descriptor limit allows
    std::vector<Turn> turns = {}; // of the open batch
    off_t bytes = 0;              // in its files
    // The temporary stream of a file converted alone, whose last buffer is
    // written only when the next file starts or the batch ends.
    FILE *unwritten = nullptr;
    int converted = 0, notConverted = 0, status = 0;
    int outputErrno = 0; // of the first failed write of the -V lines
};

} // namespace

static int filesPerBatch();
static void processName(Run &run, const Operand &file, bool retried = false);
static void refuse(Run &run, const Operand &file, const Turn &turn, bool retried);
static bool convertTurn(Run &run, Turn &turn, FILE *in, FILE *out);
static void endBatch(Run &run, int files);
static void report(Run &run, const Turn &turn, const char *result, int damaged);
static bool failsTheRun(const char *message, int damaged);
static void flushVerboseLines(Run &run);
static void announce(const Run &run, const char *name);

int convertInPlace(const std::vector<Operand> &files, Walk *walk, const Conversion &conversion,
                   bool preserveDates, bool verbose)
{
    // A run cut off here left files for a recovery to put back: a new run
    // would change them under it.
    if (replaceCutOffList() != nullptr) {
        std::fprintf(stderr, "%s: a run in this directory was cut off: run %s --recover first\n",
                     progName, progName);
        return 1;
    }
    Run run{.conversion = conversion,
            .walk = walk,
            .preserveDates = preserveDates,
            .verbose = verbose,
            .batchFiles = filesPerBatch()};
    run.notConverted = walk->unreadable;
    for (const Operand &file : files)
        processName(run, file);
    endBatch(run, replaceBatchCount());

    flushVerboseLines(run); // the last -V lines before the counts
    std::fprintf(stderr, "%d file%s converted.\n", run.converted,
                 run.converted == 1 ? " was" : "s were");
    if (run.notConverted != 0)
        std::fprintf(stderr, "%d file%s not converted.\n", run.notConverted,
                     run.notConverted == 1 ? " was" : "s were");
    if (run.outputErrno != 0)
        error(1, run.outputErrno, "Error closing output file \"%s\"", "<standard output>");
    closeStandardOutput(); // the -V lines
    return run.status;
}

// As many files as the descriptor limit leaves room for, two descriptors
// each, beside the standard streams, the list of temporary files, the
// directory and the names being looked up.
static int filesPerBatch()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return batchFiles;
    rlim_t spare = limit.rlim_cur > 16 ? (limit.rlim_cur - 16) / 2 : 1;
    return static_cast<int>(std::clamp<rlim_t>(spare, 1, batchFiles));
}

// Starts name's replacement, finishing the batch first when the library
// needs that: the file is in it already, or the process ran out of
// descriptors.
static const char *startTurn(Run &run, const char *name, FILE **out, FILE **in, int *slot)
{
    const char *message = replaceBatchStart(name, "w", run.preserveDates ? 1 : 0, out, in, slot);
    int number = getRFErrorNumber(message);
    if ((number == replaceAlreadyInBatch || number == replaceTooManyFiles) &&
        replaceBatchCount() > 0) {
        // The same file again: its second turn converts what the first one
        // wrote.
        endBatch(run, replaceBatchCount());
        message = replaceBatchStart(name, "w", run.preserveDates ? 1 : 0, out, in, slot);
    }
    return message;
}

// Starts name's replacement and converts it into its temporary file.
// Starts name's replacement and converts it into its temporary file. A
// binary file is not text to convert: told when named, passed over when a
// walk found it.
// Converts one file, or tells why not; retried: its turn is tried again
// alone, and it was taken already by the try before.
static void processName(Run &run, const Operand &file, bool retried)
{
    const char *name = file.name.c_str();
    Turn turn{.name = name};
    if (replaceOwnName(name)) { // the library's own file: told as its refusals are
        turn.refusal = ownNameRefusal();
        refuse(run, file, turn, retried);
        return;
    }
    Settings settings = settingsOf(run.conversion, name);
    turn.spacing = settings.spacing;
    turn.refusal = settings.error;
    if (!turn.refusal.empty()) {
        refuse(run, file, turn, retried);
        return;
    }
    // Written out before the next file can take the room its last buffer
    // needs. Where even alone it does not fit, its finish tells so now, with
    // the error of this write.
    if (run.unwritten != nullptr && std::fflush(run.unwritten) != 0)
        endBatch(run, replaceBatchCount());
    run.unwritten = nullptr;
    FILE *out = nullptr, *in = nullptr;
    int slot = -1;
    if (const char *message = startTurn(run, name, &out, &in, &slot)) {
        turn.refusal = message;
        refuse(run, file, turn, retried);
        return;
    }
    if (in == nullptr) {
        turn.openErrno = errno;
        replaceBatchDrop();
        refuse(run, file, turn, retried);
        return;
    }
    struct stat st;
    bool statted = fstat(fileno(in), &st) == 0;
    if (statted && !retried && takenAlready(run.walk, file, st)) {
        replaceBatchDrop();
        return;
    }
    // Told once it is open, so that a missing file is told as it is anyway.
    if (settings.spaces) {
        replaceBatchDrop();
        turn.leftAsItIs = true;
        run.turns.push_back(turn);
        return;
    }
    if (looksBinary(fileno(in))) {
        replaceBatchDrop();
        if (!file.walked) {
            turn.refusal = "binary file (a NUL byte in its first block): not converted";
            run.turns.push_back(turn);
        }
        return;
    }
    off_t size = statted ? st.st_size : 0;
    if (replaceBatchCount() > 1 && size >= batchBytes)
        endBatch(run, replaceBatchCount() - 1);

    turn.slot = slot;
    if (!convertTurn(run, turn, in, out)) {
        // No room for this temporary file beside the batch's others: they
        // are finished first, and their room is freed; then this file alone.
        replaceBatchDrop();
        endBatch(run, replaceBatchCount());
        processName(run, file, true);
        return;
    }
    run.turns.push_back(turn);
    run.bytes += std::max<off_t>(size, std::ftell(out));
    if (replaceBatchCount() >= run.batchFiles || run.bytes >= batchBytes)
        endBatch(run, replaceBatchCount());
}

// Keeps the refusal of turn to tell it, unless a walk reached its file
// before and told it there; a file retried alone was taken by its own
// first try, and is told.
static void refuse(Run &run, const Operand &file, const Turn &turn, bool retried)
{
    if (retried || !takenAlready(run.walk, file))
        run.turns.push_back(turn);
}

// Converts turn's file into its temporary file. False when there was no
// room for it while other files of the batch hold theirs: the caller
// retries it alone. A tab or any other failure ends the program.
static bool convertTurn(Run &run, Turn &turn, FILE *in, FILE *out)
{
    int result = spacefold(in, turn.spacing, out, run.conversion.options);
    // In a batch, the text is written out now, so that a full file system
    // shows while this file can still be retried alone; alone, its last
    // buffer waits for the next file's start or its finish, which reports a
    // failure as it does for any file.
    if (result == 0 && replaceBatchCount() > 1 && std::fflush(out) != 0)
        result = 2;
    if (result == 0 && replaceBatchCount() == 1)
        run.unwritten = out;
    if (result == 0)
        return true;
    int readError = std::ferror(in), failed = errno;
    if (result == 2 && !readError && (failed == ENOSPC || failed == EDQUOT) &&
        replaceBatchCount() > 1)
        return false;
    // Earlier files of the batch are finished and reported first: they
    // stay converted.
    replaceBatchDrop();
    endBatch(run, replaceBatchCount());
    announce(run, turn.name);
    flushVerboseLines(run);
    if (result == 1)
        usage(stderr, "Exiting: A TAB character was encountered while reading \"%s\".\n",
              turn.name);
    if (result == 2) {
        error(0, failed,
              readError ? "\"%s\": error reading input file"
                        : "\"%s\": error writing to temporary file",
              turn.name);
        closeStandardOutput();
        std::exit(1);
    }
    error(1, 0, "Internal error in file \"%s\" at line no. %d.", __FILE_NAME__, __LINE__);
    std::exit(1); // error ended the program already
}

// Finishes the batch's first files, those of every turn taken so far (a
// file still being started has no turn yet and may stay open), and reports
// those turns in order.
static void endBatch(Run &run, int files)
{
    replaceBatchFinish(files);
    run.unwritten = nullptr;
    for (const Turn &turn : run.turns) {
        int damaged = 0;
        const char *result = turn.slot >= 0 ? replaceBatchResult(turn.slot, &damaged) : nullptr;
        report(run, turn, result, damaged);
    }
    run.turns.clear();
    run.bytes = 0;
}

// Writes what one turn has to say, and counts it.
static void report(Run &run, const Turn &turn, const char *result, int damaged)
{
    announce(run, turn.name);
    if (turn.leftAsItIs) {
        if (run.conversion.editorconfig && run.verbose)
            std::printf("\"%s\": indent_style = space: left as it is\n", turn.name);
        return;
    }
    const char *message = turn.slot >= 0 ? result : turn.refusal.c_str();
    if (turn.openErrno == 0 && message == nullptr) {
        run.converted++;
        return;
    }
    flushVerboseLines(run);
    if (turn.openErrno != 0) {
        error(0, turn.openErrno, "Cannot open file \"%s\" for input", turn.name);
        std::fprintf(stderr, "Try \"%s -h\" for help.\n", progName);
        run.notConverted++;
        return;
    }
    const char *text = getRFErrorString(message);
    if (std::strcmp(text, "directory") == 0) {
        std::fprintf(stderr, "\"%s\": directory skipped\n", turn.name);
        return;
    }
    std::fprintf(stderr, "%s: \"%s\": %s\n", progName, turn.name, text);
    run.notConverted++;
    if (failsTheRun(message, damaged))
        run.status = 1;
}

// A failed read, write, copy back or sync, a file left cut short, one that
// someone else changed and that therefore kept their version, or one whose
// name now leads elsewhere, fails the run; refusals (a special file, someone
// else's file, times not set back) do not.
static bool failsTheRun(const char *message, int damaged)
{
    int number = getRFErrorNumber(message);
    return damaged || number == replaceMoveFailed || number == replaceTemporaryFailed ||
           number == replaceChanged || number == replaceChangedDuringCopy ||
           number == replaceTemporaryCutShort || number == replaceRenamedDuringCopy;
}

// Writes out the -V lines before a message on standard error, so that a log
// of both reads in order. A failure is reported at the end, as the close of
// standard output would, with its own error number.
static void flushVerboseLines(Run &run)
{
    if (std::fflush(stdout) != 0 && run.outputErrno == 0)
        run.outputErrno = errno;
}

// The -V line of a name's turn.
static void announce(const Run &run, const char *name)
{
    if (run.verbose)
        std::printf("Processing \"%s\"\n", name);
}
