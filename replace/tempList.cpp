// tempList.cpp: the list that pairs temporary files with their files.
//
// One line a temporary file at its start, and one when its text is whole:
//   T replFileAb12Cd <dev> <ino> <size> <atime s> <ns> <mtime s> <ns> <0|1> <name>
//   S replFileAb12Cd <size of the whole text>
// The name is the rest of its line, with '\' and line feeds written as "\\"
// and "\n". The lines are only ever appended; the list is synced with the
// temporary files, before the first file is emptied.
#include "replace/tempList.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

static int listFd = -1;
static char listName[] = "replListXXXXXX";
static bool kept;

// Writes all of text to the list.
static int append(const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(listFd, text.data() + done, text.size() - done);
        if (n < 0)
            return errno;
        done += static_cast<size_t>(n);
    }
    return 0;
}

static int openList()
{
    std::strcpy(listName, "replListXXXXXX");
    listFd = mkostemp(listName, O_CLOEXEC | O_APPEND);
    if (listFd < 0)
        return errno;
    // Held until the process ends: a recovery run meanwhile passes it by.
    flock(listFd, LOCK_EX | LOCK_NB);
    kept = false;
    return 0;
}

int listStarted(const char *temporary, const char *name, const struct stat &st, bool preserveDates)
{
    if (listFd < 0)
        if (int number = openList())
            return number;
    char head[256];
    std::snprintf(head, sizeof head, "T %s %ju %ju %jd %jd %ld %jd %ld %d ", temporary,
                  std::uintmax_t{st.st_dev}, std::uintmax_t{st.st_ino}, std::intmax_t{st.st_size},
                  std::intmax_t{st.st_atim.tv_sec}, st.st_atim.tv_nsec,
                  std::intmax_t{st.st_mtim.tv_sec}, st.st_mtim.tv_nsec, preserveDates ? 1 : 0);
    std::string line = head;
    for (const char *p = name; *p != '\0'; p++) {
        if (*p == '\\')
            line += "\\\\";
        else if (*p == '\n')
            line += "\\n";
        else
            line += *p;
    }
    line += '\n';
    return append(line);
}

int listWhole(const std::vector<std::pair<const char *, off_t>> &texts)
{
    if (listFd < 0)
        return EBADF;
    std::string lines;
    for (const auto &[temporary, size] : texts) {
        char line[64];
        std::snprintf(line, sizeof line, "S %s %jd\n", temporary, std::intmax_t{size});
        lines += line;
    }
    return append(lines);
}

int listDescriptor()
{
    return listFd;
}

void listKeep()
{
    kept = true;
}

void listRemove()
{
    struct stat byName, byDescriptor;
    if (listFd >= 0 && !kept && lstat(listName, &byName) == 0 &&
        fstat(listFd, &byDescriptor) == 0 && byName.st_dev == byDescriptor.st_dev &&
        byName.st_ino == byDescriptor.st_ino)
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

static std::string unescape(const char *text)
{
    std::string name;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '\\' && p[1] == 'n') {
            name += '\n';
            p++;
        } else if (*p == '\\' && p[1] == '\\') {
            name += '\\';
            p++;
        } else {
            name += *p;
        }
    }
    return name;
}

// One T line into e; false when the line is not whole.
static bool readStart(const std::string &line, ListEntry *e)
{
    char temporary[32];
    std::uintmax_t dev, ino;
    std::intmax_t size, asec, msec;
    long ansec, mnsec;
    int preserve, used = 0;
    if (std::sscanf(line.c_str(), "T %31s %ju %ju %jd %jd %ld %jd %ld %d %n", temporary, &dev, &ino,
                    &size, &asec, &ansec, &msec, &mnsec, &preserve, &used) != 9 ||
        used == 0 || !isTemporaryName(temporary))
        return false;
    e->temporary = temporary;
    e->name = unescape(line.c_str() + used);
    e->dev = static_cast<dev_t>(dev);
    e->ino = static_cast<ino_t>(ino);
    e->oldSize = static_cast<off_t>(size);
    e->oldTimes[0] = {static_cast<time_t>(asec), ansec};
    e->oldTimes[1] = {static_cast<time_t>(msec), mnsec};
    e->preserveDates = preserve != 0;
    return !e->name.empty();
}

std::vector<ListEntry> readList(const std::string &text)
{
    std::vector<ListEntry> entries;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = text.substr(at, end - at);
        ListEntry e;
        char temporary[32];
        std::intmax_t size;
        if (readStart(line, &e)) {
            entries.push_back(e);
        } else if (std::sscanf(line.c_str(), "S %31s %jd", temporary, &size) == 2) {
            for (ListEntry &started : entries)
                if (started.temporary == temporary)
                    started.newSize = static_cast<off_t>(size);
        }
    }
    return entries;
}

// Whether name is prefix followed by the six characters mkstemp chose.
static bool madeFrom(const char *name, const char *prefix)
{
    size_t n = std::strlen(prefix);
    return std::strncmp(name, prefix, n) == 0 && std::strlen(name) == n + 6 &&
           std::strchr(name, '/') == nullptr;
}

bool isListName(const char *name)
{
    return madeFrom(name, "replList");
}

bool isTemporaryName(const char *name)
{
    return madeFrom(name, "replFile");
}
