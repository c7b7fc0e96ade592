// moveFile.cpp: moving a file by copying its bytes and removing it.
#include "replace/copy.h"
#include "replace/messages.h"
#include "replace/replace.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

// The move's copy buffer; released when the move ends.
static char *buf;

static constexpr size_t smallBuffer = 65536;
static constexpr size_t largeBuffer = 536870912;
static constexpr off_t largeFile = 104857600;

using Joined = std::unique_ptr<char, decltype(&std::free)>;

// The one failure path of a move: closes what is open (either stream may be
// null), removes a destination that the move itself created, and returns
// message with errno as the failing call left it.
static const char *failMove(const char *message, FILE *in, FILE *out, const char *created)
{
    int saved = errno;
    if (out != nullptr)
        std::fclose(out);
    if (created != nullptr)
        std::remove(created);
    if (in != nullptr)
        std::fclose(in);
    errno = saved;
    return message;
}

// A destination that is a directory receives the file under the source's
// last name component; joined then owns the new name. Null, or why not.
static const char *intoDirectory(const char *source, const char **destination, Joined &joined)
{
    struct stat st;
    if (stat(*destination, &st) != 0 || (st.st_mode & S_IFMT) != S_IFDIR)
        return nullptr;
    if ((st.st_mode & S_IWUSR) == 0)
        return moveText::noDirectoryWrite;
    const char *slash = std::strrchr(source, '/');
    joined.reset(joinPath(nullptr, *destination, slash != nullptr ? slash + 1 : source,
                          static_cast<const char *>(nullptr)));
    if (joined == nullptr)
        return moveText::noNameMemory;
    *destination = joined.get();
    return nullptr;
}

// The checks before anything is opened, in their order: the source's
// status (into sourceStat) and type, the destination directory, the
// source's owner bits. Null, or the first that fails.
static const char *checkMove(const char *source, const char **destination, Joined &joined,
                             struct stat *sourceStat)
{
    if (stat(source, sourceStat) != 0)
        return moveText::noStatus;
    if ((sourceStat->st_mode & S_IFMT) == S_IFDIR)
        return moveText::directory;
    if (const char *refused = intoDirectory(source, destination, joined))
        return refused;
    if ((sourceStat->st_mode & S_IRUSR) == 0)
        return moveText::noRead;
    if ((sourceStat->st_mode & S_IWUSR) == 0)
        return moveText::noWrite;
    return nullptr;
}

// Points buf at a copy buffer sized for a file of fileSize bytes; returns
// its size, 0 when not even the small one could be had.
static size_t getBuffer(off_t fileSize)
{
    size_t size = fileSize < largeFile ? smallBuffer : largeBuffer;
    buf = static_cast<char *>(std::malloc(size));
    if (buf == nullptr && size != smallBuffer) {
        size = smallBuffer;
        buf = static_cast<char *>(std::malloc(size));
    }
    if (buf == nullptr)
        return 0;
    if (size == largeBuffer) {
        // Faulting in the large buffer a small page at a time costs more
        // than the copy itself; huge pages, where offered, are a hint only.
        uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        uintptr_t start = (reinterpret_cast<uintptr_t>(buf) + page - 1) & ~(page - 1);
        madvise(reinterpret_cast<void *>(start), size - page, MADV_HUGEPAGE);
    }
    return size;
}

static bool leadsTo(const char *name, const struct stat &other)
{
    struct stat st;
    return stat(name, &st) == 0 && st.st_dev == other.st_dev && st.st_ino == other.st_ino;
}

// Copies all of in to out: inside the kernel while it can (both streams are
// fresh, so the kernel's copy moves their offsets), then through buf.
static void copyStreams(FILE *in, FILE *out, size_t size)
{
    if (copyInKernel(fileno(in), nullptr, fileno(out), nullptr) == 0)
        return;
    size_t n;
    while ((n = std::fread(buf, 1, size, in)) > 0)
        if (std::fwrite(buf, 1, n, out) < n)
            break;
}

// Copies source over destination, which is created or emptied, and has it
// on the disk; closes both. Null, or the move text of the failure.
static const char *copyOver(const char *source, const char *destination,
                            const struct stat &sourceStat, size_t size)
{
    FILE *in = std::fopen(source, "rb");
    if (in == nullptr)
        return moveText::openingInput;
    // Opening the source itself for writing would empty it before the copy.
    if (leadsTo(destination, sourceStat))
        return failMove(moveText::sameFile, in, nullptr, nullptr);
    // A destination that was there before is never removed: after a failed
    // copy it may be all that is left of the user's file.
    struct stat existing;
    const char *created = lstat(destination, &existing) == 0 ? nullptr : destination;
    FILE *out = std::fopen(destination, "wb");
    if (out == nullptr)
        return failMove(moveText::openingOutput, in, nullptr, nullptr);
    copyStreams(in, out, size);
    if (std::ferror(in))
        return failMove(moveText::reading, in, out, created);
    if (std::ferror(out))
        return failMove(moveText::writing, in, out, created);
    // The source goes only once the copy is on the disk: a crash after its
    // removal must find the destination whole. A failed sync counts as a
    // failed close; a device or pipe (EINVAL) has nothing to sync.
    if (std::fflush(out) != 0 || (fsync(fileno(out)) != 0 && errno != EINVAL))
        return failMove(moveText::closingOutput, in, out, nullptr);
    if (std::fclose(out) != 0)
        return failMove(moveText::closingOutput, in, nullptr, nullptr);
    if (std::fclose(in) != 0)
        return moveText::closingInput;
    return nullptr;
}

const char *movefile(const char *source, const char *destination)
{
    struct stat sourceStat;
    Joined joined(nullptr, &std::free);
    if (const char *refused = checkMove(source, &destination, joined, &sourceStat))
        return refused;
    utimbuf times{};
    times.actime = sourceStat.st_atime;
    times.modtime = sourceStat.st_mtime;

    size_t size = getBuffer(sourceStat.st_size);
    if (size == 0)
        return moveText::noBuffer;
    std::unique_ptr<char, void (*)(char *)> release(buf, [](char *p) {
        std::free(p);
        buf = nullptr;
    });
    if (const char *failed = copyOver(source, destination, sourceStat, size))
        return failed;
    if (std::remove(source) != 0)
        return moveText::removing;
    if (utime(destination, &times) != 0)
        return moveText::settingDates;
    return nullptr;
}

int getMFErrorNumber(const char *text)
{
    if (text == nullptr || text[0] != '(')
        return -1;
    int digits = 0;
    while (text[1 + digits] >= '0' && text[1 + digits] <= '9')
        digits++;
    if (digits < 1 || digits > 4 || text[1 + digits] != ')')
        return -1;
    int number = 0;
    std::sscanf(text + 1, "%d", &number);
    return number;
}

const char *getMFErrorString(const char *text)
{
    const char *end = std::strstr(text, ") ");
    return end != nullptr ? end + 2 : text;
}
