// files.cpp: file helpers and scratch directories for tests.
#include "testing/files.h"

#include <cstdlib>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/statvfs.h>
#include <unistd.h>

// Gives tests whole-file reads and writes in binary, one-line strings made from stat results, name
// searches within one directory, and scratch directories. A test takes statOf before and after a
// run and compares the strings from identityOf or writeMarksOf, so that a mismatch shows which
// part differs. ScratchDir creates its directory on construction and removes the tree on
// destruction; the paths its operator/ builds feed the other helpers.
void writeFile(const std::string &path, const std::string &contents)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << contents;
    // A failed open also leaves the stream in a failed state, so this one test covers a path that
    // cannot be created.
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened gives an empty string, just as an empty file does; fileExists
    // tells them apart.
    s << f.rdbuf();
    return s.str();
}

bool fileExists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

struct stat statOf(const std::string &path)
{
    struct stat st {
    };
    // Unlike fileExists this follows links, so a link reports its target.
    stat(path.c_str(), &st);
    return st;
}

std::string identityOf(const struct stat &st)
{
    std::ostringstream text;
    // The octal mode includes the file type: a regular file with rw-r--r-- reads 100644. The base
    // sticks to the stream, so std::dec must come before the owner.
    text << "inode " << st.st_ino << ", mode " << std::oct << st.st_mode << std::dec << ", owner "
         << st.st_uid << ":" << st.st_gid << ", " << st.st_nlink << " links";
    return text.str();
}

std::string writeMarksOf(const struct stat &st)
{
    std::ostringstream text;
    text << "inode " << st.st_ino << ", size " << st.st_size << ", modified " << st.st_mtim.tv_sec
         << "." << st.st_mtim.tv_nsec << ", changed " << st.st_ctim.tv_sec << "."
         << st.st_ctim.tv_nsec;
    return text.str();
}

bool notBefore(const timespec &t, const timespec &than)
{
    // Nanoseconds count only when the seconds are equal, and equal times give true.
    return t.tv_sec > than.tv_sec || (t.tv_sec == than.tv_sec && t.tv_nsec >= than.tv_nsec);
}

std::vector<std::string> namesMatching(const std::string &dir, const std::string &pattern)
{
    std::vector<std::string> found;
    // Subdirectories are not entered, and the order of the names is unspecified, so callers must
    // not rely on it.
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
            found.push_back(name);
    }
    return found;
}

std::vector<std::string> temps(const std::string &dir)
{
    return namesMatching(dir, "replFile*");
}

std::vector<std::string> lists(const std::string &dir)
{
    return namesMatching(dir, "replList*");
}

namespace
{

// Whether /dev/shm has that many bytes free and this user may make a
// directory there (a minimal root's may be root's alone).
bool roomyInMemory(uintmax_t bytes)
{
    struct statvfs shm {
    };
    // Room of 0, the constructor's default, never picks memory. The block count is widened before
    // the multiplication so that the product is not cut short.
    return bytes > 0 && statvfs("/dev/shm", &shm) == 0 &&
           uintmax_t{shm.f_bavail} * shm.f_frsize >= bytes && access("/dev/shm", W_OK | X_OK) == 0;
}

} // namespace

ScratchDir::ScratchDir(uintmax_t roomInMemory)
{
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = roomyInMemory(roomInMemory) ? "/dev/shm" : tmp && *tmp ? tmp : "/tmp";
    pattern += "/clitest.XXXXXX";
    // mkdtemp replaces the X's in pattern's own buffer, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

ScratchDir::~ScratchDir()
{
    // Errors are collected here and ignored, because a destructor must not throw.
    std::error_code ec;
    // Tests take permission bits away; give them back so that removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink())
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}
