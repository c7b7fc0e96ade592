// joinPath.cpp: path joining and the file move; the in-place replacement
// is in replaceFile.cpp.
#include "replace/joinPath.h"

#include "buildinfo.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

char rcsid_joinPath[] = "$Id: joinPath.cpp,v 2.50 2023-11-10 08:02:15-05 " BUILD_LOGIN " Exp $";

static bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

char *joinPath(const char *const *components, ...)
{
    va_list ap, again;
    va_start(ap, components);
    va_copy(again, ap);

    size_t size = 1;
    if (components != nullptr) {
        for (const char *const *c = components; *c != nullptr; c++)
            size += std::strlen(*c) + 1;
    } else {
        for (const char *c = va_arg(ap, const char *); c != nullptr; c = va_arg(ap, const char *))
            size += std::strlen(c) + 1;
    }
    va_end(ap);

    char *joined = static_cast<char *>(std::malloc(size));
    if (joined == nullptr) {
        va_end(again);
        return nullptr;
    }
    size_t length = 0;
    auto append = [&](const char *c) {
        if (*c == '\0')
            return;
        if (length > 0)
            joined[length++] = '/';
        size_t n = std::strlen(c);
        std::memcpy(joined + length, c, n);
        length += n;
    };
    if (components != nullptr) {
        for (const char *const *c = components; *c != nullptr; c++)
            append(*c);
    } else {
        for (const char *c = va_arg(again, const char *); c != nullptr;
             c = va_arg(again, const char *))
            append(c);
    }
    va_end(again);
    joined[length] = '\0';

    size_t folded = 0;
    for (size_t i = 0; i < length; i++) {
        if (!isSeparator(joined[i]))
            joined[folded++] = joined[i];
        else if (i == 0 || !isSeparator(joined[i - 1]))
            joined[folded++] = '/';
    }
    joined[folded] = '\0';
    if (folded < length) {
        char *shrunk = static_cast<char *>(std::realloc(joined, folded + 1));
        if (shrunk != nullptr)
            joined = shrunk;
    }
    return joined;
}

// The move's copy buffer; released when the move ends.
static char *buf;

static constexpr size_t smallBuffer = 65536;
static constexpr size_t largeBuffer = 536870912;
static constexpr off_t largeFile = 104857600;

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
static const char *intoDirectory(const char *source, const char **destination,
                                 std::unique_ptr<char, decltype(&std::free)> &joined)
{
    struct stat st;
    if (stat(*destination, &st) != 0 || (st.st_mode & S_IFMT) != S_IFDIR)
        return nullptr;
    if ((st.st_mode & S_IWUSR) == 0)
        return "(3) No write permission for destination directory";
    const char *slash = std::strrchr(source, '/');
    joined.reset(joinPath(nullptr, *destination, slash != nullptr ? slash + 1 : source,
                          static_cast<const char *>(nullptr)));
    if (joined == nullptr)
        return "(4) Cannot get memory for  directory + file name";
    *destination = joined.get();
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

// Copies all of in to out inside the kernel, which also shares the blocks
// where the file system can, without the copy buffer ever being touched.
// Both streams must be fresh: the copy moves their descriptors' offsets.
// False when the kernel could not finish the copy, for whatever reason; the
// buffered copy then goes on from where it stopped and meets any real error
// itself, with the number that tells a read from a write.
static bool copyInKernel(FILE *in, FILE *out)
{
    ssize_t n;
    while ((n = copy_file_range(fileno(in), nullptr, fileno(out), nullptr, size_t{1} << 30, 0)) >
           0) {
    }
    return n == 0;
}

static bool sameFile(const char *name, const struct stat &other)
{
    struct stat st;
    return stat(name, &st) == 0 && st.st_dev == other.st_dev && st.st_ino == other.st_ino;
}

const char *movefile(const char *source, const char *destination)
{
    struct stat sourceStat;
    if (stat(source, &sourceStat) != 0)
        return "(1) Cannot get the file status of the file to move";
    if ((sourceStat.st_mode & S_IFMT) == S_IFDIR)
        return "(2) Cannot move entire directories";
    std::unique_ptr<char, decltype(&std::free)> joined(nullptr, &std::free);
    if (const char *refused = intoDirectory(source, &destination, joined))
        return refused;
    if ((sourceStat.st_mode & S_IRUSR) == 0)
        return "(5) The input file is marked as no read";
    if ((sourceStat.st_mode & S_IWUSR) == 0)
        return "(6) Cannot remove the old file; nothing done";
    utimbuf times{};
    times.actime = sourceStat.st_atime;
    times.modtime = sourceStat.st_mtime;

    size_t size = getBuffer(sourceStat.st_size);
    if (size == 0)
        return "(7) Cannot get memory for move buffer";
    std::unique_ptr<char, void (*)(char *)> release(buf, [](char *p) {
        std::free(p);
        buf = nullptr;
    });

    FILE *in = std::fopen(source, "rb");
    if (in == nullptr)
        return "(8) Cannot open the input file for reading";
    // Opening the source itself for writing would empty it before the copy.
    if (sameFile(destination, sourceStat))
        return failMove("(17) Source and destination are the same file; nothing done", in, nullptr,
                        nullptr);
    // A destination that was there before is never removed: after a failed
    // copy it may be all that is left of the user's file.
    struct stat existing;
    const char *created = lstat(destination, &existing) == 0 ? nullptr : destination;
    FILE *out = std::fopen(destination, "wb");
    if (out == nullptr)
        return failMove("(9) Cannot open the output file for writing", in, nullptr, nullptr);

    if (!copyInKernel(in, out)) {
        size_t n;
        while ((n = std::fread(buf, 1, size, in)) > 0)
            if (std::fwrite(buf, 1, n, out) < n)
                break;
    }
    if (std::ferror(in))
        return failMove("(10) Error while reading the input file", in, out, created);
    if (std::ferror(out))
        return failMove("(11) Error while writing the output file", in, out, created);
    // The source goes only once the copy is on the disk: a crash after its
    // removal must find the destination whole. A failed sync counts as a
    // failed close; a device or pipe (EINVAL) has nothing to sync.
    if (std::fflush(out) != 0 || (fsync(fileno(out)) != 0 && errno != EINVAL))
        return failMove("(12) Error while closing the output file", in, out, nullptr);
    if (std::fclose(out) != 0)
        return failMove("(12) Error while closing the output file", in, nullptr, nullptr);
    if (std::fclose(in) != 0)
        return "(14) Error while closing the input file";
    if (std::remove(source) != 0)
        return "(15) Cannot remove the input file after copying it";
    if (utime(destination, &times) != 0)
        return "(16) Cannot set destination_name's 'modified' date";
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
