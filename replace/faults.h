// faults.h: the link-time fault layer of the replace tests.
//
// Failures that root never meets are put in through the linker: the test
// executable wraps a few C library functions, and each wrapper passes through
// to the real one unless a test arms it. The armed wrappers make the failure
// happen for real: a stream whose descriptor is swapped for /dev/full fails
// its writes with ENOSPC, one swapped for a write-only descriptor fails its
// reads with EBADF. A sync, or the replacement's reads and writes through
// descriptors, cannot be made to fail for real; their wrappers report EIO or
// ENOSPC when armed. The kernel's copy is refused (as between file systems)
// whenever a fault is armed, so that the copy through memory meets it; it
// may also be made to break off after some bytes. Other wrappers act as
// someone else would between two steps (renaming, truncating) and keep a log
// of the calls that make data and names durable.
// The wrappers live in faults.cpp; the wrap list is in CMakeLists.txt.
#pragma once

#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

enum class Fault {
    none,
    readSource,
    writeDestination,
    closeDestination, // the last buffer fails as the stream is flushed or closed
    closeTemporary,   // the replacement's last buffer fails as it is flushed
    syncDestination,
    syncTemporary,
    syncDirectory,
    readTemporary,    // the replacement's copy back reads the temporary file
    writeOriginal,    // ... and writes the original
    truncateOriginal, // ... and empties it first
    setTimes,         // futimens
    cutShort,         // someone truncates the original before its sync
    swapName,         // someone renames "f" away and links "f" to "victim",
                      // right after the replacement looks the name up (the
                      // swapNameAt-th time)
    swapTemporary,    // someone renames a link to "victim" over the
                      // temporary file, right after its sync
    noProc,           // /proc is not mounted
    appendOnHold,     // someone appends to "f" as the signals are held for
                      // the copy back
    cutTemporary,     // someone cuts the temporary file short after its sync
    noCopyMemory,     // neither the kernel's copy nor memory for one
    setIdBits,        // the next ftruncate clears the set-ID bits, as for a
                      // user who is not root, and fchmod fails with EPERM
};

struct Seam {
    Fault fault = Fault::none;
    size_t failMallocFrom = SIZE_MAX;  // a malloc of at least this many bytes fails
    int utimeFailsAt = 0;              // the n-th utime call from now fails (0: none)
    size_t lastRead = 0;               // bytes asked for by the last fread
    int raiseOnWrite = 0;              // a signal raised as the destination is written
    bool caughtWhenRaised = false;     // its handler had run when raise returned
    size_t kernelCopyLimit = SIZE_MAX; // the kernel's copy breaks off after this many bytes
    size_t kernelCopied = 0;           // bytes the kernel copied
    FILE *source = nullptr, *destination = nullptr, *temporary = nullptr;
    std::vector<std::string> log;    // durable steps: "fdatasync", "fsync dir", ...
    std::vector<std::string> opened; // the names passed to open
    std::vector<int> openFlags;      // and their flags
    bool raiseAfterMkstemp = false;  // SIGTERM right after a temporary file is made
    // The calls of mkostemp (1, 2, ... from now) right after which a
    // recovery runs, as another process's might.
    std::vector<int> recoverAfterMkstemp;
    int mkstempCalls = 0;
    // Bytes the list of temporary files may still grow by, as on a file
    // system that is nearly full: a write beyond them stores what fits,
    // and the next one fails with ENOSPC.
    size_t listRoom = SIZE_MAX;
    int unlinkErrno = 0; // unlink removes nothing and fails with this error
    int swapNameAt = 1;  // the lookup of "f" (from 1) that Fault::swapName follows
    // Run as the copy back first writes an original through pwrite (a fault
    // armed keeps the kernel's copy out of it), then dropped.
    std::function<void()> whileWriting;
    // Run with the name before each lookup by name (stat), as someone
    // else's change might come just then.
    std::function<void(const char *path)> beforeLookup;
};

// What the armed wrappers do next, and what they saw; each test starts
// from Seam{}.
extern Seam seam;
// The signal that a test's handler caught, as the wrappers see it.
extern volatile sig_atomic_t caught;
