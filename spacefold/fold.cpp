// fold.cpp: spacefold() and what it chooses from: the table of converters,
// and the block loops that run each of them, on one thread or on two. The
// converters themselves are in foldRuns.cpp and foldWindows.cpp, the plain
// model in foldPlain.cpp.
#include "spacefold/fold.h"

#include "common/lastSupported.h"
#include "common/signalsBlocked.h"
#include "spacefold/foldConverters.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace
{

// The buffers live for the run; the conversion is not reentrant anyway,
// since it works on caller-owned stdio streams. An input block starts 64
// bytes in, so that the byte before it stays readable (see Block).
alignas(64) unsigned char inBuffer[64 + blockSize + slack];
unsigned char *const inBlock = inBuffer + 64;
alignas(64) char outBlock[outSize];

// Below this many bytes a regular file is converted on one thread: starting
// the second thread and moving it to another CPU (some 60 us) and handing
// pieces over cost more than sharing the work gains. The two break even
// between 1 and 2 MiB of text in the page cache (bench/spacefold_threads.sh).
constexpr off_t besideBreakEven = 2 * 1024 * 1024;

// Writes a block's output from begin to end after its conversion ended
// with outcome; returns spacefold()'s result when the conversion ends here
// (a tab, a failed write), else -1.
int handOut(Outcome outcome, FILE *out, const char *begin, const char *end)
{
    if (outcome == writeFailed)
        return 2;
    const bool written = flush(out, begin, end);
    if (outcome == tabFound)
        return 1;
    if (!written || std::ferror(out))
        return 2;
    return -1;
}

// The text's end, readErrno the errno its last read left: the spaces still
// pending are written, unless the input ended by an error.
int endText(const State &state, FILE *in, FILE *out, int readErrno)
{
    if (std::ferror(in) || std::ferror(out)) {
        errno = readErrno;
        return 2;
    }
    if (state.pending != 0) {
        char *end = putRepeated(out, outBlock, outBlock, ' ', state.pending);
        if (end != nullptr)
            flush(out, outBlock, end);
    }
    errno = readErrno;
    return std::ferror(out) ? 2 : 0;
}

// Reads, converts and writes a block at a time with one converter, until
// the input ends or a tab stops it; returns spacefold()'s results.
int foldBlocks(FILE *in, int spacing, FILE *out, BlockConverter convert)
{
    State state{0, 0, false};
    size_t got;
    inBlock[-1] = '\n';
    while ((got = std::fread(inBlock, 1, blockSize, in)) > 0) {
        inBlock[got] = '\n';
        const Block block{inBlock, got, outBlock, out, static_cast<uint64_t>(spacing)};
        char *end = nullptr;
        const Outcome outcome = convert(state, block, &end);
        inBlock[-1] = inBlock[got - 1];
        const int result = handOut(outcome, out, outBlock, end);
        if (result >= 0)
            return result;
        // A read error ends the input, though a read after it might
        // deliver more (the failed read left the offset where it was).
        if (got < blockSize && std::ferror(in))
            break;
    }
    return endText(state, in, out, errno);
}

// The conversion on two threads, each of which reads a piece of the text
// and converts it, the calling thread also writing every piece's output in
// order. A piece is cut after its last line feed, the rest carried over to
// the next one, so that a piece starts a line wherever one can: then its
// conversion needs nothing from the pieces before it (the column, the
// pending spaces and the quoted flag all start afresh after a line feed)
// and whichever thread read it converts it, while its bytes are still in
// that CPU's cache. A piece that does not start a line (a line longer than
// a piece) is converted by the calling thread as it writes it, with the
// state the piece before it left. The output, the stop at a tab and a
// failed write so come exactly where one thread has them, and only the
// calling thread writes (a broken pipe's SIGPIPE is its own).
//
// A piece goes free -> reading (a thread took it, under the reading lock)
// -> converted (that thread converted it) or filled (left to the writer),
// then free again once its output is written.
enum PieceStatus { pieceFree, pieceReading, pieceFilled, pieceConverted };

// Pieces in flight: with the calling thread's output buffer and the bytes
// carried, the memory of a run is piecesInFlight * 256 KiB + 384 KiB
// (1.4 MiB; 2.3 MiB where the pieces take a huge page), whatever the
// input. With an even count each thread keeps to its own slots; with 3 or
// 5 the threads trade them, and their bytes move between the CPUs' caches
// (2 ms more CPU time over 64 MiB). Six gain nothing.
constexpr size_t piecesInFlight = 4;
struct Piece {
    // bytes[63] is the byte before the piece in the text, then come its
    // size bytes and a line feed, all written as it is read: nobody writes
    // them afterwards.
    alignas(64) unsigned char bytes[64 + blockSize + slack];
    size_t size;
    bool startsLine; // the byte before it is a line feed (or it starts the text)
    bool last;       // the text ends with it (its read fell short)
    int readErrno;   // errno after its read
    // Its conversion, when its reader made it: the output (never longer than
    // the piece), how it ended and the line's state after it.
    alignas(64) char out[blockSize + slack];
    char *outEnd;
    Outcome outcome;
    State end;
    std::atomic<int> status;
};
struct InFlight {
    Piece pieces[piecesInFlight];
    // The part of a piece after its last line feed, on its way to the next;
    // under the reading lock.
    unsigned char carried[blockSize];
};

// The pieces and the bytes carried, on a huge page of their own where the
// kernel gives one (madvise): in small pages, touching them the first time
// costs some 290 page faults and freeing them at the exit as much again,
// 3 to 4% of the time of a 64 MiB run. Where the mapping fails, in the
// program's own memory. A mapping twice the size holds a whole huge page
// wherever it lies; the rest of it goes again.
InFlight &inFlight()
{
    static InFlight *const memory = [] {
        constexpr size_t hugePage = 2 * 1024 * 1024;
        static_assert(sizeof(InFlight) <= hugePage);
        void *mapped =
            mmap(nullptr, 2 * hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            static InFlight own;
            return &own;
        }
        char *const start = static_cast<char *>(mapped);
        const size_t below = (hugePage - reinterpret_cast<uintptr_t>(start) % hugePage) % hugePage;
        char *const page = start + below;
        if (below != 0)
            munmap(start, below);
        munmap(page + hugePage, hugePage - below);
        madvise(page, hugePage, MADV_HUGEPAGE);
        return new (page) InFlight;
    }();
    return *memory;
}

constexpr size_t pageSize = 4096;
static_assert(blockSize % pageSize == 0);

// A lock held for one read at a time: a waiter spins, since the holder
// lets go within microseconds and a sleep and a wake cost as much again,
// but gives its CPU away now and then, in case the holder waits for one.
struct ReadLock {
    std::atomic<bool> held{false};
};
void lockReads(ReadLock &lock)
{
    while (lock.held.exchange(true, std::memory_order_acquire))
        for (unsigned spins = 1; lock.held.load(std::memory_order_relaxed); spins++) {
            if (spins % 256 == 0)
                std::this_thread::yield();
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
}
void unlockReads(ReadLock &lock)
{
    lock.held.store(false, std::memory_order_release);
}

// What the two threads share besides the pieces. A thread reads the next
// piece only when its slot is free; the reading lock keeps the reads, and
// what one piece carries to the next, in the text's order. stop, once set,
// ends the second thread before its next piece. changes counts every
// change of a piece's status and the stop: a thread waits for the count to
// move on from what it saw before it looked, so that no change is missed.
// (Not a std::counting_semaphore: libstdc++'s can miss a release and sleep
// for ever, GCC bug 98033.)
struct Reading {
    FILE *in;
    int spacing;
    BlockConverter convert;
    std::span<const size_t> sizes; // bytes to read for piece i: sizes[i % size]
    std::atomic<unsigned> changes{0};
    std::atomic<bool> stop{false};
    ReadLock lock = {};
    // Under lock:
    size_t next = 0;               // the piece to read next
    bool ended = false;            // the last piece has been read
    size_t carriedSize = 0;        // bytes of carried, the start of the next piece
    unsigned char previous = '\n'; // the byte before the next piece
    bool startsLine = true;        // the next piece starts a line
};

void announce(Reading &reading)
{
    reading.changes.fetch_add(1);
    reading.changes.notify_all();
}

void setStatus(Reading &reading, Piece &piece, PieceStatus status)
{
    piece.status.store(status);
    announce(reading);
}

// Reads piece i after the bytes carried from piece i - 1 and cuts it after
// its last line feed. Under the reading lock.
void fillPiece(Reading &reading, Piece &piece, size_t i)
{
    unsigned char *text = piece.bytes + 64;
    unsigned char *const carried = inFlight().carried;
    std::memcpy(text, carried, reading.carriedSize);
    // Whole pages where there is room for them: glibc's fread then reads
    // them in one call, past its buffer, where a part page costs a second.
    size_t room = blockSize - reading.carriedSize;
    if (room >= pageSize)
        room -= room % pageSize;
    const size_t want = std::min(reading.sizes[i % reading.sizes.size()], room);
    errno = 0;
    const size_t got = std::fread(text + reading.carriedSize, 1, want, reading.in);
    piece.readErrno = errno;
    piece.last = got < want;
    piece.size = reading.carriedSize + got;
    piece.startsLine = reading.startsLine;
    text[-1] = reading.previous;
    reading.carriedSize = 0;
    if (!piece.last) {
        const auto *lineEnd = static_cast<const unsigned char *>(memrchr(text, '\n', piece.size));
        reading.startsLine = lineEnd != nullptr;
        if (lineEnd != nullptr) {
            reading.carriedSize = static_cast<size_t>(text + piece.size - (lineEnd + 1));
            std::memcpy(carried, lineEnd + 1, reading.carriedSize);
            piece.size -= reading.carriedSize;
        }
    }
    text[piece.size] = '\n';
    if (piece.size > 0)
        reading.previous = text[piece.size - 1];
}

// What a thread that tries to read a piece finds.
enum class Took { piece, busy, end };

// Reads the next piece, if its slot is free, and converts it into its own
// output if it starts a line. Returns piece, busy when the slot still holds
// a piece to write, or end when the text has ended (with the piece read,
// or before). Once its status is set the piece is the writer's, which may
// free it and read into it again: nothing of it is looked at after that.
Took readAndConvert(Reading &reading)
{
    lockReads(reading.lock);
    if (reading.ended) {
        unlockReads(reading.lock);
        return Took::end;
    }
    const size_t i = reading.next;
    Piece &piece = inFlight().pieces[i % piecesInFlight];
    if (piece.status.load() != pieceFree) {
        unlockReads(reading.lock);
        return Took::busy;
    }
    reading.next++;
    setStatus(reading, piece, pieceReading);
    fillPiece(reading, piece, i);
    reading.ended = piece.last;
    const Took took = piece.last ? Took::end : Took::piece;
    unlockReads(reading.lock);
    if (!piece.startsLine || piece.size == 0) {
        setStatus(reading, piece, pieceFilled);
        return took;
    }
    // Its output is never longer than its bytes, at most blockSize, so the
    // converter never writes to the stream.
    piece.end = State{0, 0, false};
    const Block block{piece.bytes + 64, piece.size, piece.out, nullptr,
                      static_cast<uint64_t>(reading.spacing)};
    piece.outcome = reading.convert(piece.end, block, &piece.outEnd);
    setStatus(reading, piece, pieceConverted);
    return took;
}

// Keeps the second thread off the CPU where the calling thread runs: left
// to itself the scheduler often keeps both on one (each wakes the other,
// many times a second), where they take turns instead of working side by
// side. The calling thread moves it at once, since a new thread may wait
// behind it on its CPU for a whole time slice (3 ms and more, measured)
// before it could run to move itself.
void keepOffCallerCpu(std::thread &second, int callerCpu)
{
    cpu_set_t set;
    if (callerCpu < 0 || callerCpu >= CPU_SETSIZE || sched_getaffinity(0, sizeof set, &set) != 0)
        return;
    CPU_CLR(callerCpu, &set);
    if (CPU_COUNT(&set) > 0)
        pthread_setaffinity_np(second.native_handle(), sizeof set, &set);
}

// The second thread: reads and converts pieces until the text ends or the
// calling thread stops.
void readPieces(Reading &reading)
{
    for (;;) {
        const unsigned seen = reading.changes.load();
        if (reading.stop.load())
            return;
        const Took took = readAndConvert(reading);
        if (took == Took::end)
            return;
        if (took == Took::busy)
            reading.changes.wait(seen); // for the writer to free a piece
    }
}

// The second thread runs with every signal blocked, so that signals reach
// the calling thread as they would without it.
bool startSecondThread(std::thread &second, Reading &reading)
{
    bool started = true;
    withSignalsBlocked([&] {
        try {
            second = std::thread(readPieces, std::ref(reading));
            keepOffCallerCpu(second, sched_getcpu());
        } catch (const std::system_error &) {
            started = false;
        }
    });
    return started;
}

// Waits until a thread has read piece, reading and converting pieces of
// its own meanwhile while a slot is free and the text goes on.
void awaitPiece(Reading &reading, const Piece &piece)
{
    bool more = true;
    for (;;) {
        const unsigned seen = reading.changes.load();
        const int status = piece.status.load();
        if (status == pieceFilled || status == pieceConverted)
            return;
        const Took took = more ? readAndConvert(reading) : Took::busy;
        more = more && took != Took::end;
        if (took == Took::busy)
            reading.changes.wait(seen);
    }
}

// Writes a piece's output, converting it first if it was left to the
// writer; returns spacefold()'s result when the conversion ends with it,
// else -1.
int writePiece(const Reading &reading, Piece &piece, State &state, FILE *out)
{
    if (piece.status.load() == pieceConverted) {
        state = piece.end;
        return handOut(piece.outcome, out, piece.out, piece.outEnd);
    }
    if (piece.size == 0)
        return -1;
    const Block block{piece.bytes + 64, piece.size, outBlock, out,
                      static_cast<uint64_t>(reading.spacing)};
    char *end = nullptr;
    const Outcome outcome = reading.convert(state, block, &end);
    return handOut(outcome, out, outBlock, end);
}

// foldBlocks() on two threads, reading sizes[i % n] bytes (1 to blockSize)
// for piece i: the same output, result and errno. Without a second thread
// it is foldBlocks().
int foldBeside(FILE *in, int spacing, FILE *out, BlockConverter convert,
               std::span<const size_t> sizes)
{
    Reading reading{in, spacing, convert, sizes};
    for (Piece &piece : inFlight().pieces)
        piece.status.store(pieceFree);
    std::thread second;
    if (!startSecondThread(second, reading))
        return foldBlocks(in, spacing, out, convert);
    State state{0, 0, false};
    int result = -1;
    for (size_t i = 0; result < 0; i++) {
        Piece &piece = inFlight().pieces[i % piecesInFlight];
        awaitPiece(reading, piece);
        result = writePiece(reading, piece, state, out);
        if (result < 0 && piece.last)
            result = endText(state, in, out, piece.readErrno);
        setStatus(reading, piece, pieceFree);
    }
    // A tab or a failed write ends the conversion before the input's end:
    // the second thread stops before its next piece.
    const int savedErrno = errno;
    reading.stop.store(true);
    announce(reading);
    second.join();
    errno = savedErrno;
    return result;
}

// The cores this process may run on.
int usableCores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return CPU_COUNT(&set);
}

// A regular file with enough left to read, on a machine with a second core,
// is converted on two threads. Other input (a pipe, a device) is read on
// one: a read from it may wait without end, and a conversion that stops
// early would wait for the second thread's read to end.
bool worthASecondThread(FILE *in)
{
    struct stat st;
    if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const off_t at = ftello(in);
    if (at < 0 || st.st_size - at < besideBreakEven)
        return false;
    static const int cores = usableCores();
    return cores >= 2;
}

// Each converter for the options, chosen once for the run.
template <BlockConverter (*converterFor)(FoldOptions)>
int foldWith(FILE *in, int spacing, FILE *out, FoldOptions options)
{
    return foldBlocks(in, spacing, out, converterFor(options));
}

template <BlockConverter (*converterFor)(FoldOptions)>
int foldBesideWith(FILE *in, int spacing, FILE *out, FoldOptions options,
                   std::span<const size_t> sizes)
{
    return foldBeside(in, spacing, out, converterFor(options), sizes);
}

#if defined(__x86_64__)
// The spacings that the window converter has no converter for go to the
// run converter.
template <BlockConverter (*windowsFor)(uint64_t, FoldOptions)>
BlockConverter windowsOrRuns(int spacing, FoldOptions options)
{
    BlockConverter convert = windowsFor(static_cast<uint64_t>(spacing), options);
    return convert != nullptr ? convert : runsSse2For(options);
}

template <BlockConverter (*windowsFor)(uint64_t, FoldOptions)>
int foldWindows(FILE *in, int spacing, FILE *out, FoldOptions options)
{
    return foldBlocks(in, spacing, out, windowsOrRuns<windowsFor>(spacing, options));
}

template <BlockConverter (*windowsFor)(uint64_t, FoldOptions)>
int foldWindowsBeside(FILE *in, int spacing, FILE *out, FoldOptions options,
                      std::span<const size_t> sizes)
{
    return foldBeside(in, spacing, out, windowsOrRuns<windowsFor>(spacing, options), sizes);
}
#endif

} // namespace

std::span<const FoldVariant> foldVariants()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    static const FoldVariant variants[] = {
        {"runs-portable", foldWith<runsPortableFor>, true, foldBesideWith<runsPortableFor>},
        {"runs-sse2", foldWith<runsSse2For>, true, foldBesideWith<runsSse2For>},
        {"windows-avx2", foldWindows<windowsAvx2For>, windowsAvx2Supported(),
         foldWindowsBeside<windowsAvx2For>},
        {"windows-avx512", foldWindows<windowsAvx512For>, windowsAvx512Supported(),
         foldWindowsBeside<windowsAvx512For>},
    };
#else
    static const FoldVariant variants[] = {
        {"runs-portable", foldWith<runsPortableFor>, true, foldBesideWith<runsPortableFor>},
    };
#endif
    return variants;
}

int spacefold(FILE *in, int spacing, FILE *out, FoldOptions options)
{
    // Typed lines come out as they are typed, one byte at a time: a block
    // would wait for a full block or the end of the input.
    if (isatty(fileno(in)) == 1)
        return spacefoldPlain(in, spacing, out, options);
    static const FoldVariant &fastest = lastSupported(foldVariants());
    static constexpr size_t wholeBlocks[] = {blockSize};
    if (worthASecondThread(in))
        return fastest.foldBeside(in, spacing, out, options, std::span<const size_t>(wholeBlocks));
    return fastest.fold(in, spacing, out, options);
}
