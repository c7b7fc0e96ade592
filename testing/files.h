// Files for tests: whole-file reads and writes, and scratch directories
// that clean up after themselves.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

void writeFile(const std::string &path, const std::string &contents);
std::string readFile(const std::string &path);
bool fileExists(const std::string &path);
// What stat says of path, all zero when it fails.
struct stat statOf(const std::string &path);
// What rewriting a file in place must keep of it: its inode, mode, owner,
// group and number of links, in one line that shows which of them differ.
std::string identityOf(const struct stat &st);
// What any write of a file's bytes changes: its modification and status
// change times (to the nanosecond), and its size and inode, should the file
// be replaced rather than written; in one line, as identityOf.
std::string writeMarksOf(const struct stat &st);
// Whether the time t is than or later: a file rewritten after another was
// made from its old text must not look older than that one.
bool notBefore(const timespec &t, const timespec &than);

// The names in dir that match a shell pattern, such as "replFile*".
std::vector<std::string> namesMatching(const std::string &dir, const std::string &pattern);
// The temporary files an in-place replacement left in dir.
std::vector<std::string> temps(const std::string &dir);
// The lists that pair them with their files ("replList*").
std::vector<std::string> lists(const std::string &dir);

// A fresh directory, removed with everything in it at the end. It lies
// under TMPDIR, or under /dev/shm when a test that writes large files asks
// for room there and it has that many bytes free (a container's may be
// small): memory keeps such runs fast.
struct ScratchDir {
    std::string path;
    explicit ScratchDir(uintmax_t roomInMemory = 0);
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string operator/(const std::string &name) const
    {
        return path + "/" + name;
    }
};
