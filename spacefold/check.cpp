// check.cpp: --check, which tells which files a conversion would change,
// and --diff, which shows how.
//
// Each file is converted in memory only: the converted text goes to a sink
// that counts its bytes. A conversion only ever shortens a text, so a file
// changes exactly when its converted text is shorter. For --diff the file
// and its converted text are held in memory, and their diff is written.
#include "spacefold/check.h"

#include "common/error.h"
#include "replace/replace.h"
#include "spacefold/diff.h"
#include "spacefold/usage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The statuses, worst last.
enum { unchanged = 0, wouldChange = 1, notChecked = 2 };

// A stream that counts what is written to it and keeps nothing.
ssize_t countBytes(void *cookie, const char *, size_t size)
{
    *static_cast<off_t *>(cookie) += static_cast<off_t>(size);
    return static_cast<ssize_t>(size);
}

} // namespace

static int checkFile(const Operand &file, Walk *walk, const Conversion &conversion, bool diff);
static int openChecked(const Operand &file, Walk *walk, struct stat *st);
static int refuse(const Operand &file, Walk *walk, const char *why);
static bool readAll(int fd, std::string *text);

int checkFiles(const std::vector<Operand> &files, Walk *walk, const Conversion &conversion,
               bool diff)
{
    int status = walk->unreadable != 0 ? notChecked : unchanged;
    for (const Operand &file : files) {
        int result = checkFile(file, walk, conversion, diff);
        if (result > status)
            status = result;
    }
    // A list or diff that did not all reach standard output is no answer:
    // 2, never the 1 of "would change".
    closeStandardOutput(notChecked);
    return status;
}

// Checks one file: its name (or with diff, its diff) on standard output
// when it would change, a message on standard error when it cannot be
// checked.
static int checkFile(const Operand &file, Walk *walk, const Conversion &conversion, bool diff)
{
    const char *name = file.name.c_str();
    Settings settings = settingsOf(conversion, name);
    if (!settings.error.empty())
        return refuse(file, walk, settings.error.c_str());
    if (replaceOwnName(name))
        return refuse(file, walk, ownNameRefusal().c_str());
    struct stat st;
    int fd = openChecked(file, walk, &st);
    if (fd == -2)
        return unchanged; // a directory, skipped, or a file told of before
    if (fd < 0)
        return notChecked;
    if (takenAlready(walk, file, st)) {
        close(fd);
        return unchanged;
    }
    // Told once it is open, so that a missing file is told as it is anyway.
    if (settings.spaces) {
        close(fd);
        return unchanged; // its indentation is spaces by its settings
    }
    // -i converts no binary file: it would not change (a walk passes over
    // it without a word).
    if (looksBinary(fd)) {
        close(fd);
        if (!file.walked)
            std::fprintf(stderr,
                         "%s: \"%s\": binary file (a NUL byte in its first block): left as it is\n",
                         progName, name);
        return unchanged;
    }
    std::string text;
    if (diff && !readAll(fd, &text)) {
        error(0, errno, "\"%s\": error reading input file", name);
        close(fd);
        return notChecked;
    }
    FILE *in = diff ? fmemopen(text.data(), text.size(), "r") : fdopen(fd, "r");
    if (diff)
        close(fd);
    off_t written = 0;
    char *converted = nullptr;
    size_t convertedSize = 0;
    FILE *sink = diff ? open_memstream(&converted, &convertedSize)
                      : fopencookie(&written, "w", {nullptr, countBytes, nullptr, nullptr});
    if (in == nullptr || sink == nullptr) {
        error(0, errno, "Cannot open file \"%s\" for input", name);
        if (in != nullptr)
            std::fclose(in);
        else if (!diff)
            close(fd);
        if (sink != nullptr)
            std::fclose(sink);
        std::free(converted);
        return notChecked;
    }
    int result = spacefold(in, settings.spacing, sink, conversion.options);
    int readErrno = errno;
    bool readFailed = std::ferror(in) != 0;
    std::fclose(sink); // writes out what the stream still holds, into the count
    std::fclose(in);
    std::string convertedText(converted != nullptr ? converted : "", convertedSize);
    std::free(converted);
    if (result == 1) {
        // Nothing is changed, so the check goes on with the next file.
        std::fprintf(stderr, "%s: A TAB character was encountered while reading \"%s\".\n",
                     progName, name);
        return notChecked;
    }
    if (result != 0 || readFailed) {
        error(0, readErrno, "\"%s\": error reading input file", name);
        return notChecked;
    }
    if (diff) {
        writeDiff(stdout, name, text, convertedText);
        return convertedText == text ? unchanged : wouldChange;
    }
    if (written == st.st_size)
        return unchanged;
    std::printf("%s\n", name);
    return wouldChange;
}

// The whole of the file open at fd; false, with errno, when a read fails.
static bool readAll(int fd, std::string *text)
{
    char piece[65536];
    for (;;) {
        ssize_t n = read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text->append(piece, static_cast<size_t>(n));
    }
}

// Opens file for reading once the library knows it is a file to read (a
// FIFO's or a device's open can have effects of its own); -2 for a
// directory, after its line, and for a file that cannot be opened but was
// told of where a walk reached it before; -1 after a message.
static int openChecked(const Operand &file, Walk *walk, struct stat *st)
{
    const char *name = file.name.c_str(), *reason = nullptr;
    int fd = resolveForReading(name, st, &reason);
    if (reason != nullptr && std::strcmp(reason, "directory") == 0) {
        std::fprintf(stderr, "\"%s\": directory skipped\n", name);
        return -2;
    }
    if (reason != nullptr)
        return refuse(file, walk, reason) == notChecked ? -1 : -2;
    if (fd < 0) {
        const int failed = errno;
        if (takenAlready(walk, file))
            return -2;
        error(0, failed, "Cannot open file \"%s\" for input", name);
        std::fprintf(stderr, "Try \"%s -h\" for help.\n", progName);
    }
    return fd;
}

// Tells why file cannot be checked, unless a walk reached it before and
// told it there; the status it gives.
static int refuse(const Operand &file, Walk *walk, const char *why)
{
    if (takenAlready(walk, file))
        return unchanged;
    std::fprintf(stderr, "%s: \"%s\": %s\n", progName, file.name.c_str(), why);
    return notChecked;
}
