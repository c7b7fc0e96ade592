// resolve.cpp: resolving a file's name once. The name is opened one
// component at a time without following anything by itself, so that every
// symbolic link on the way is seen and judged; the file it leads to is then
// checked through its descriptor.
#include "replace/resolve.h"

#include "replace/replace.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

constexpr char linkRefusal[] = "symbolic link owned by another user";

// Whether the kernel's rule for links in shared directories lets the caller
// follow the link of status link to the file of status to, in every
// directory: a link planted by a third user does not lead the caller (root,
// say) into a file that is neither the caller's nor the link owner's.
// Root's own links lead anywhere, as the system's do.
static bool mayFollow(const struct stat &link, const struct stat &to)
{
    return link.st_uid == 0 || link.st_uid == geteuid() || link.st_uid == to.st_uid;
}

// Why a file of status st is no text to read: a FIFO's or a device's
// open, or read, can have effects of their own.
static const char *typeRefusal(const struct stat &st)
{
    switch (st.st_mode & S_IFMT) {
    case S_IFIFO:
        return "FIFO/pipe";
    case S_IFCHR:
        return "character device";
    case S_IFDIR:
        return "directory";
    case S_IFBLK:
        return "block device";
    default:
        return nullptr;
    }
}

// Why the file of status st cannot be replaced, or null when it can; link
// is the status of the name itself when the name is a symbolic link.
static const char *refusal(const struct stat &st, const struct stat *link)
{
    if (const char *reason = typeRefusal(st))
        return reason;
    if ((st.st_mode & S_IRUSR) == 0)
        return "do not have read permission";
    if ((st.st_mode & S_IWUSR) == 0)
        return "do not have write permission";
    if (link != nullptr && !mayFollow(*link, st))
        return linkRefusal;
    return nullptr;
}

// The kernel's own limit on the links met in one name.
constexpr int maxLinks = 40;

static int walk(int at, const char *path, int *links, const char **reason, struct stat *lastLink,
                struct stat *st);

// Follows the symbolic link open at linkFd (of status st) that lies in the
// directory at: its text is walked from there like any name, and to gets
// the status of where it leads. Unless the caller checks it later (the
// name's own link), the link must lead where its owner may lead the caller.
static int followLink(int at, int linkFd, const struct stat &st, int *links, const char **reason,
                      bool checked, struct stat *to)
{
    if (++*links > maxLinks) {
        errno = ELOOP;
        return -1;
    }
    char text[PATH_MAX];
    ssize_t n = readlinkat(linkFd, "", text, sizeof text - 1);
    if (n < 0)
        return -1;
    text[n] = '\0';
    int target = walk(at, text, links, reason, nullptr, to);
    if (target < 0 || checked || mayFollow(st, *to))
        return target;
    close(target);
    *reason = linkRefusal;
    errno = EACCES;
    return -1;
}

// The components of path, without empty ones.
static std::vector<std::string> components(const char *path)
{
    std::vector<std::string> parts;
    for (const char *p = path; *p != '\0';) {
        const char *end = strchrnul(p, '/');
        if (end > p)
            parts.emplace_back(p, end);
        p = *end == '/' ? end + 1 : end;
    }
    return parts;
}

// Opens the component name in the directory dir without following it; a
// symbolic link there is followed by its text. lastLink, given for the
// name's last component only, gets such a link's status for the caller to
// judge. Returns the descriptor with its status in st, or -1 with errno.
static int openComponent(int dir, const char *name, int *links, const char **reason,
                         struct stat *lastLink, struct stat *st)
{
    int fd = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, st) != 0) {
        close(fd);
        return -1;
    }
    if (fd < 0 || !S_ISLNK(st->st_mode))
        return fd;
    if (lastLink != nullptr)
        *lastLink = *st;
    struct stat link = *st;
    int target = followLink(dir, fd, link, links, reason, lastLink != nullptr, st);
    close(fd);
    return target;
}

// Takes one step of a walk: from the directory dir (closed here when owned)
// into its component part, which must be a directory unless it is the
// last. The descriptor, or -1 with errno.
static int stepInto(int dir, bool owned, const char *part, bool last, int *links,
                    const char **reason, struct stat *lastLink, struct stat *st)
{
    int fd = openComponent(dir, part, links, reason, last ? lastLink : nullptr, st);
    int saved = errno;
    if (owned)
        close(dir);
    if (fd >= 0 && !last && !S_ISDIR(st->st_mode)) {
        close(fd);
        fd = -1;
        saved = ENOTDIR;
    }
    if (fd < 0)
        errno = saved;
    return fd;
}

// Opens path from the directory at, one component at a time and without
// following a link by itself (O_PATH | O_NOFOLLOW), so that every symbolic
// link on the way is seen and judged. When the last component is a link,
// its status goes to lastLink (if given) for the caller to judge. Returns
// the descriptor (O_PATH) with its status in st, or -1 with errno and, for
// a link refused, *reason.
static int walk(int at, const char *path, int *links, const char **reason, struct stat *lastLink,
                struct stat *st)
{
    int dir = at;
    bool owned = false;
    if (*path == '/') {
        dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return -1;
        owned = true;
    }
    std::vector<std::string> parts = components(path);
    if (parts.empty()) {
        int fd = *path == '\0' ? (errno = ENOENT, -1) : openat(dir, ".", O_PATH | O_CLOEXEC);
        if (owned)
            close(dir);
        if (fd >= 0 && fstat(fd, st) != 0) {
            close(fd);
            fd = -1;
        }
        return fd;
    }
    for (size_t i = 0; i < parts.size(); i++) {
        dir = stepInto(dir, owned, parts[i].c_str(), i + 1 == parts.size(), links, reason, lastLink,
                       st);
        if (dir < 0)
            return -1;
        owned = true;
    }
    return dir;
}

int resolve(const char *name, struct stat *st, const char **reason, bool *linked)
{
    size_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == '/') {
        *reason = "Name must not end in /";
        return -1;
    }
    int links = 0;
    struct stat link = {};
    *reason = nullptr;
    int fd = walk(AT_FDCWD, name, &links, reason, &link, st);
    if (fd < 0) {
        if (*reason == nullptr && !outOfDescriptors(errno))
            *reason = "Cannot find [stat()] the file";
        return -1;
    }
    *linked = S_ISLNK(link.st_mode);
    *reason = refusal(*st, *linked ? &link : nullptr);
    if (*reason != nullptr) {
        close(fd);
        return -1;
    }
    return fd;
}

int reopen(int pathFd, const char *name, const struct stat &st, bool linked, int flags)
{
    char through[sizeof "/proc/self/fd/" + 12];
    std::snprintf(through, sizeof through, "/proc/self/fd/%d", pathFd);
    int fd = open(through, flags | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    // A link that the walk followed to a regular file is followed again, as
    // through /proc: the file it leads to must then be the one resolved.
    int noFollow = linked && S_ISREG(st.st_mode) ? 0 : O_NOFOLLOW;
    fd = open(name, flags | O_NOCTTY | O_CLOEXEC | noFollow | O_NONBLOCK);
    struct stat now;
    if (fd < 0)
        return -1;
    if (fstat(fd, &now) != 0 || !sameFile(now, st) ||
        (now.st_mode & S_IFMT) != (st.st_mode & S_IFMT) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

timespec birthTime(int fd)
{
    struct statx stx;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) != 0 || (stx.stx_mask & STATX_BTIME) == 0)
        return {};
    return {static_cast<time_t>(stx.stx_btime.tv_sec), static_cast<long>(stx.stx_btime.tv_nsec)};
}

int resolveForReading(const char *name, struct stat *st, const char **reason)
{
    size_t length = std::strlen(name);
    *reason = nullptr;
    if (length > 0 && name[length - 1] == '/') {
        *reason = "Name must not end in /";
        return -1;
    }
    int pathFd = open(name, O_PATH | O_CLOEXEC);
    if (pathFd < 0 || fstat(pathFd, st) != 0) {
        *reason = "Cannot find [stat()] the file";
        if (pathFd >= 0)
            close(pathFd);
        return -1;
    }
    *reason = typeRefusal(*st);
    int fd = *reason == nullptr ? reopen(pathFd, name, *st, false, O_RDONLY) : -1;
    // Only the open by name without /proc refuses a symbolic link (ELOOP):
    // whether name is one is asked then, not on every file a check reads.
    struct stat link;
    if (fd < 0 && errno == ELOOP && fstatat(AT_FDCWD, name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(link.st_mode))
        fd = reopen(pathFd, name, *st, true, O_RDONLY);
    int number = errno;
    close(pathFd);
    errno = number;
    return fd;
}
