// tempList.cpp: the list that pairs temporary files with their files.
//
// Its lines, the first once and then one for each temporary file at its
// start and one when its text is whole:
//   L <dev> <ino>
//   T replFileAb12Cd <dev> <ino> <file dev> <ino> <born s> <ns> <mode> <size>
//     <atime s> <ns> <mtime s> <ns> <0|1> <name>            (one line)
//   S replFileAb12Cd <size of the whole text>
// The first line names the list itself, and each T line the temporary file
// as made: a list or a temporary file that is not where the run made it
// (copied, or another file put under its name) is not acted on. The name is
// the rest of its line. The lines are only ever appended; the list is
// synced with the temporary files, before the first file is emptied. An
// append that fails part of the way is cut back to the whole lines.
#include "replace/tempList.h"

#include "replace/resolve.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

static int listFd = -1;
static char listName[] = "replListXXXXXX";
static bool kept;
static bool headed;          // its first line is written
static struct stat listStat; // its own status, for the first line
static off_t listSize;       // its bytes: whole lines only
static int listTorn;         // the error of an append that left part of a line

// Cuts the list back to its whole lines after an append that failed part
// of the way (a full file system): a line appended after a torn one would
// join it, and no recovery would trust the list. Where the list cannot be
// cut back, nothing more goes into it: the torn line stays its last, which
// a recovery passes over. Returns number.
static int cutBack(int number)
{
    if (ftruncate(listFd, listSize) != 0)
        listTorn = number;
    return number;
}

// Writes all of text to the list, or none of it. 0, or the error number.
static int append(const std::string &text)
{
    if (listTorn != 0)
        return listTorn;
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(listFd, text.data() + done, text.size() - done);
        if (n < 0)
            return cutBack(errno);
        done += static_cast<size_t>(n);
    }
    listSize += static_cast<off_t>(text.size());
    return 0;
}

// Whether the name of the list open at listFd still leads to it: a
// recovery that met it unlocked and empty, just made, may have removed it.
static bool stillNamed()
{
    struct stat byName, byDescriptor;
    if (fstat(listFd, &byDescriptor) != 0 || lstat(listName, &byName) != 0)
        return false;
    listStat = byDescriptor;
    if (sameFile(byName, byDescriptor))
        return true;
    errno = ENOENT;
    return false;
}

int listOpen()
{
    for (;;) {
        std::strcpy(listName, "replListXXXXXX");
        listFd = mkostemp(listName, O_CLOEXEC | O_APPEND);
        if (listFd < 0)
            return errno;
        // Held until the process ends: a recovery meanwhile passes it by.
        if (flock(listFd, LOCK_EX) == 0 && stillNamed())
            break;
        int number = errno;
        close(listFd);
        listFd = -1;
        if (number != ENOENT)
            return number;
    }
    kept = false;
    headed = false;
    listSize = 0;
    listTorn = 0;
    return 0;
}

std::string headLine(dev_t dev, ino_t ino)
{
    char line[64];
    std::snprintf(line, sizeof line, "L %ju %ju\n", std::uintmax_t{dev}, std::uintmax_t{ino});
    return line;
}

std::string startLine(const ListEntry &e)
{
    char head[384];
    std::snprintf(head, sizeof head, "T %s %ju %ju %ju %ju %jd %ld %o %jd %jd %ld %jd %ld %d ",
                  e.temporary.c_str(), std::uintmax_t{e.temporaryDev},
                  std::uintmax_t{e.temporaryIno}, std::uintmax_t{e.dev}, std::uintmax_t{e.ino},
                  std::intmax_t{e.born.tv_sec}, e.born.tv_nsec, static_cast<unsigned>(e.mode),
                  std::intmax_t{e.oldSize}, std::intmax_t{e.oldTimes[0].tv_sec},
                  e.oldTimes[0].tv_nsec, std::intmax_t{e.oldTimes[1].tv_sec}, e.oldTimes[1].tv_nsec,
                  e.preserveDates ? 1 : 0);
    std::string line = head;
    for (char c : e.name) {
        if (c == '\\')
            line += "\\\\";
        else if (c == '\n')
            line += "\\n";
        else
            line += c;
    }
    line += '\n';
    return line;
}

std::string wholeLine(const char *temporary, off_t size)
{
    char line[64];
    std::snprintf(line, sizeof line, "S %s %jd\n", temporary, std::intmax_t{size});
    return line;
}

ListEntry startedEntry(const char *temporary, const struct stat &ts, const char *name,
                       const struct stat &st, const timespec &born, bool preserveDates)
{
    return {.temporary = temporary,
            .temporaryDev = ts.st_dev,
            .temporaryIno = ts.st_ino,
            .name = name,
            .dev = st.st_dev,
            .ino = st.st_ino,
            .born = born,
            .mode = static_cast<mode_t>(st.st_mode & 07777),
            .oldSize = st.st_size,
            .oldTimes = {st.st_atim, st.st_mtim},
            .preserveDates = preserveDates};
}

int listStarted(const char *temporary, const struct stat &ts, const char *name,
                const struct stat &st, const timespec &born, bool preserveDates)
{
    ListEntry e = startedEntry(temporary, ts, name, st, born, preserveDates);
    // The first line goes with the first entry: a list that cannot take it
    // fails that temporary file's start as any entry would.
    std::string lines = headed ? "" : headLine(listStat.st_dev, listStat.st_ino);
    int number = append(lines + startLine(e));
    headed = headed || number == 0;
    return number;
}

int listStartedAgain(const std::vector<ListEntry> &entries)
{
    if (listFd < 0)
        return EBADF;
    std::string lines;
    for (const ListEntry &e : entries)
        lines += startLine(e);
    return append(lines);
}

int listWhole(const std::vector<std::pair<const char *, off_t>> &texts)
{
    if (listFd < 0)
        return EBADF;
    std::string lines;
    for (const auto &[temporary, size] : texts)
        lines += wholeLine(temporary, size);
    return append(lines);
}

int listDescriptor()
{
    return listFd;
}

bool listKept()
{
    return kept;
}

void listKeep()
{
    kept = true;
}

void listRemove()
{
    struct stat byName, byDescriptor;
    if (listFd >= 0 && !kept && lstat(listName, &byName) == 0 &&
        fstat(listFd, &byDescriptor) == 0 && sameFile(byName, byDescriptor))
        unlink(listName);
}

void listEnd()
{
    if (listFd < 0)
        return;
    listRemove();
    close(listFd);
    listFd = -1;
}

// --- Reading a list -----------------------------------------------------------

namespace
{

// The fields of a line, cut at single blanks; the last field of a T line,
// the name, is the rest of the line, blanks and all.
struct Fields {
    std::string_view line;
    size_t at = 0;
    bool failed = false;
};

std::string_view nextField(Fields *f)
{
    if (f->at > f->line.size()) {
        f->failed = true;
        return {};
    }
    size_t end = f->line.find(' ', f->at);
    if (end == std::string_view::npos)
        end = f->line.size();
    std::string_view field = f->line.substr(f->at, end - f->at);
    f->failed = f->failed || field.empty();
    f->at = end + 1;
    return field;
}

template <typename Number>
Number number(Fields *f, int base = 10)
{
    std::string_view field = nextField(f);
    Number value{};
    auto [end, problem] = std::from_chars(field.data(), field.data() + field.size(), value, base);
    f->failed = f->failed || problem != std::errc{} || end != field.data() + field.size();
    return value;
}

timespec time(Fields *f)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(number<std::intmax_t>(f));
    t.tv_nsec = number<long>(f);
    f->failed = f->failed || t.tv_nsec < 0 || t.tv_nsec >= 1000000000;
    return t;
}

// The name as written: a '\' stands only before another or before 'n';
// no name holds a NUL byte.
bool unescape(std::string_view text, std::string *name)
{
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\0') {
            return false;
        } else if (text[i] != '\\') {
            *name += text[i];
        } else if (i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == 'n')) {
            *name += text[i + 1] == 'n' ? '\n' : '\\';
            i++;
        } else {
            return false;
        }
    }
    return !name->empty();
}

// One T line into e; false unless it reads whole and is exactly as written.
bool readStart(std::string_view line, ListEntry *e)
{
    Fields f{.line = line};
    nextField(&f); // "T"
    e->temporary = nextField(&f);
    e->temporaryDev = static_cast<dev_t>(number<std::uintmax_t>(&f));
    e->temporaryIno = static_cast<ino_t>(number<std::uintmax_t>(&f));
    e->dev = static_cast<dev_t>(number<std::uintmax_t>(&f));
    e->ino = static_cast<ino_t>(number<std::uintmax_t>(&f));
    e->born = time(&f);
    e->mode = static_cast<mode_t>(number<unsigned>(&f, 8));
    e->oldSize = static_cast<off_t>(number<std::intmax_t>(&f));
    e->oldTimes[0] = time(&f);
    e->oldTimes[1] = time(&f);
    int preserve = number<int>(&f);
    e->preserveDates = preserve == 1;
    if (f.failed || e->oldSize < 0 || f.at > line.size() || !unescape(line.substr(f.at), &e->name))
        return false;
    // Only the very text the library writes: no other spelling of a number,
    // no time out of range, nothing that a copy of the line would change.
    return isTemporaryName(e->temporary.c_str()) &&
           std::string_view(startLine(*e)) == std::string(line) + '\n';
}

bool readHead(std::string_view line, ListText *list)
{
    Fields f{.line = line};
    nextField(&f); // "L"
    list->dev = static_cast<dev_t>(number<std::uintmax_t>(&f));
    list->ino = static_cast<ino_t>(number<std::uintmax_t>(&f));
    return !f.failed && headLine(list->dev, list->ino) == std::string(line) + '\n';
}

// One S line: the size of a listed temporary file's whole text.
bool readWhole(std::string_view line, std::vector<ListEntry> *entries)
{
    Fields f{.line = line};
    nextField(&f); // "S"
    std::string temporary(nextField(&f));
    off_t size = static_cast<off_t>(number<std::intmax_t>(&f));
    if (f.failed || size < 0 || wholeLine(temporary.c_str(), size) != std::string(line) + '\n')
        return false;
    for (ListEntry &e : *entries) {
        if (e.temporary == temporary && e.newSize < 0) {
            e.newSize = size;
            return true;
        }
    }
    return false;
}

} // namespace

ListReading readList(std::string_view text, ListText *list)
{
    *list = ListText{};
    size_t end = text.find('\n');
    if (end == std::string_view::npos)
        return ListReading::empty; // not even its first line made it
    if (!text.starts_with("L ") || !readHead(text.substr(0, end), list))
        return ListReading::malformed;
    for (size_t at = end + 1; (end = text.find('\n', at)) != std::string_view::npos; at = end + 1) {
        std::string_view line = text.substr(at, end - at);
        ListEntry e;
        if (line.starts_with("T ") && readStart(line, &e)) {
            // A name mkstemp gave again, once the first file was gone:
            // the later entry is the one that counts.
            std::erase_if(list->entries,
                          [&](const ListEntry &old) { return old.temporary == e.temporary; });
            list->entries.push_back(std::move(e));
        } else if (!line.starts_with("S ") || !readWhole(line, &list->entries)) {
            *list = ListText{};
            return ListReading::malformed;
        }
    }
    return ListReading::whole;
}

// Whether name is prefix followed by the six letters or digits mkstemp chose.
static bool madeFrom(const char *name, const char *prefix)
{
    size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0 || std::strlen(name) != n + 6)
        return false;
    for (const char *p = name + n; *p != '\0'; p++)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')))
            return false;
    return true;
}

bool isListName(const char *name)
{
    return madeFrom(name, "replList");
}

bool isTemporaryName(const char *name)
{
    return madeFrom(name, "replFile");
}

int openOwn(const char *name, struct stat *st, const char **reason, bool *ours)
{
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Whose the name is, for the report only: nothing is read through it.
        int number = errno;
        *reason = number == ELOOP ? "a symbolic link" : "cannot be opened";
        struct stat link;
        *ours = number != ENOENT && fstatat(AT_FDCWD, name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                link.st_uid == geteuid();
        errno = number;
        return -1;
    }
    *reason = nullptr;
    if (fstat(fd, st) != 0)
        *reason = "cannot be opened";
    else if (!S_ISREG(st->st_mode))
        *reason = "not a regular file";
    else if (st->st_uid != geteuid())
        *reason = "owned by another user";
    else if (st->st_nlink != 1)
        *reason = "another link leads to it";
    else if ((st->st_mode & (S_IWGRP | S_IWOTH)) != 0)
        *reason = "others may write it";
    *ours = *reason == nullptr || st->st_uid == geteuid();
    if (*reason != nullptr) {
        close(fd);
        return -1;
    }
    return fd;
}
