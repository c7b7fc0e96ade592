// replaceFile.cpp: rewriting files in place through temporary files, one at
// a time (replaceFile) or in batches. A replacement's start and end are in
// replacement.cpp, the finish's steps in finish.cpp.
#include "replace/finish.h"
#include "replace/messages.h"
#include "replace/replace.h"
#include "replace/replacement.h"
#include "replace/resolve.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

// --- One replacement at a time ----------------------------------------------

static Replacement single;
// Set by each finishing call of replaceFile, to 0 when nothing was open. Starts and aborts leave
// it alone, so it describes the latest finish even while a new replacement is open.
static int damagedOriginal;

// The arguments choose the action: a null name finishes, replaceFileAbortFlag aborts, another name
// starts. The flag is an abort only while a replacement is open or when stream is null, so a file
// of that name can still be started. Returns null on success, otherwise a message.
const char *replaceFile(const char *name, const char *mode, int preserveDates, FILE **stream)
{
    if (name == nullptr) {
        damagedOriginal = 0;
        if (!isOpen(single))
            return replaceText::noneOpen;
        Replacement *batch[] = {&single};
        finishAll(batch, 1);
        damagedOriginal = single.damaged;
        return single.result;
    }
    if (std::strcmp(name, replaceFileAbortFlag) == 0 && (isOpen(single) || stream == nullptr)) {
        if (isOpen(single))
            endReplacement(&single, false);
        return nullptr;
    }
    if (isOpen(single))
        return replaceText::anotherOpen;
    // Wipes the last outcome, which is why the isOpen check has to come first.
    single = Replacement{};
    const char *message = startReplacement(&single, name, mode, preserveDates, false);
    if (message == nullptr)
        *stream = single.temporary.stream;
    return message;
}

// The errno saved at the start is handed back, since later calls may have changed the global one.
FILE *replaceFileInput()
{
    if (single.input == nullptr)
        errno = isOpen(single) ? single.readErrno : EBADF;
    return single.input;
}

int replaceFileDamagedOriginal()
{
    return damagedOriginal;
}

// --- Batches ----------------------------------------------------------------

// Made at the first start of a batch: idle slots need no room in the
// program file.
static std::unique_ptr<Replacement[]> slots;
static bool finishedSlot[replaceBatchMax];  // its outcome is readable
// Points into slots, but positions differ: with slots 0, 1 and 2 open, finishing one leaves
// batch[0] pointing at slot 1.
static Replacement *batch[replaceBatchMax]; // open, in the order started
static int batchCount;

const char *replaceBatchStart(const char *name, const char *mode, int preserveDates, FILE **stream,
                              FILE **input, int *slot)
{
    if (slots == nullptr)
        slots.reset(new (std::nothrow) Replacement[replaceBatchMax]);
    if (slots == nullptr)
        return replaceText::noMemory;
    Replacement *end = slots.get() + replaceBatchMax;
    Replacement *r = std::find_if(slots.get(), end,
                                  [](const Replacement &candidate) { return !isOpen(candidate); });
    if (r == end)
        return replaceText::batchFull;
    *r = Replacement{};
    finishedSlot[r - slots.get()] = false;
    const char *message = startReplacement(r, name, mode, preserveDates, true);
    if (message != nullptr)
        return message;
    // A second copy back of the same file would write a text converted from
    // what the first one replaced.
    for (int i = 0; i < batchCount; i++) {
        if (sameFile(batch[i]->startStat, r->startStat)) {
            endReplacement(r, false);
            return replaceText::alreadyInBatch;
        }
    }
    batch[batchCount++] = r;
    *stream = r->temporary.stream;
    *input = r->input;
    *slot = static_cast<int>(r - slots.get());
    if (r->input == nullptr)
        errno = r->readErrno;
    return nullptr;
}

int replaceBatchCount()
{
    return batchCount;
}

void replaceBatchDrop()
{
    if (batchCount > 0)
        endReplacement(batch[--batchCount], false);
}

void replaceBatchFinish(int n)
{
    n = std::clamp(n, 0, batchCount);
    finishAll(batch, n);
    for (int i = 0; i < n; i++)
        finishedSlot[batch[i] - slots.get()] = true;
    std::copy(batch + n, batch + batchCount, batch);
    batchCount -= n;
}

const char *replaceBatchResult(int slot, int *damaged)
{
    if (slot < 0 || slot >= replaceBatchMax || !finishedSlot[slot])
        return replaceText::noneOpen;
    *damaged = slots[slot].damaged;
    return slots[slot].result;
}

int getRFErrorNumber(const char *text)
{
    return getMFErrorNumber(text);
}

const char *getRFErrorString(const char *text)
{
    return getMFErrorString(text);
}
