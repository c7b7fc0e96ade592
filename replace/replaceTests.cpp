// replaceTests.cpp: what the replace tests share.
#include "replace/replaceTests.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

std::string str(const char *text)
{
    return text != nullptr ? text : "(null)";
}

// Both times get the same nanosecond part, and a symbolic link is followed to its file.
void setTimes(const std::string &path, time_t atime, time_t mtime, long nsec)
{
    timespec t[2] = {{atime, nsec}, {mtime, nsec}};
    utimensat(AT_FDCWD, path.c_str(), t, 0);
}

void Scratch::SetUp()
{
    seam = Seam{};
    scratch.emplace();
    // Taken before the chdir, so that TearDown can return there.
    home = std::filesystem::current_path();
    ASSERT_EQ(chdir(scratch->path.c_str()), 0);
}

void Scratch::TearDown()
{
    seam = Seam{};
    // Runs before the chdir: the list's name is relative, and its removal looks it up in the
    // current directory.
    replaceFile(replaceFileAbortFlag, nullptr, 0, nullptr);
    ASSERT_EQ(chdir(home.c_str()), 0);
    scratch.reset();
}

const std::string original = "the original\n";

// A start that succeeds gives "(null)"; the text may then still sit in the stream's buffer.
std::string startAndWrite(const char *name, const std::string &text, int preserve, const char *mode)
{
    FILE *out = nullptr;
    const char *started = replaceFile(name, mode, preserve, &out);
    if (started == nullptr)
        std::fputs(text.c_str(), out);
    return str(started);
}

// Only the names go: a list still open stays writable through its descriptor.
void removeLists()
{
    for (const auto &l : lists("."))
        std::remove(l.c_str());
}

std::string finish()
{
    return str(replaceFile(nullptr, nullptr, 0, nullptr));
}

std::string abortReplacement()
{
    return str(replaceFile(replaceFileAbortFlag, nullptr, 0, nullptr));
}
