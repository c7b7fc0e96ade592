// Tests of path joining.
#include "replace/replaceTests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace
{

// The number of arguments in a variadic call is fixed at compile time, so each size has its own
// call. From three components on, just the first three are passed: a longer case needs another
// branch.
char *joinList(const std::vector<const char *> &c)
{
    switch (c.size()) {
    case 0:
        return joinPath(nullptr, static_cast<const char *>(nullptr));
    case 1:
        return joinPath(nullptr, c[0], static_cast<const char *>(nullptr));
    case 2:
        return joinPath(nullptr, c[0], c[1], static_cast<const char *>(nullptr));
    default:
        return joinPath(nullptr, c[0], c[1], c[2], static_cast<const char *>(nullptr));
    }
}

TEST(JoinPath, JoinsAndFoldsInBothForms)
{
    // In the mixed run the two components are first appended as a/\//\b; foldSeparators then turns
    // the five separators between the letters into one slash.
    struct Case {
        const char *name;
        std::vector<const char *> components;
        const char *joined;
    } cases[] = {
        {"no components", {}, ""},
        {"two plain components", {"a", "b"}, "a/b"},
        {"separators at the seam fold to one", {"dir/", "/file"}, "dir/file"},
        {"empty component passed over", {"dir", "", "file"}, "dir/file"},
        {"no leading separator after empty ones", {"", "", "a"}, "a"},
        {"root kept", {"/", "x"}, "/x"},
        {"trailing separator kept", {"usr/"}, "usr/"},
        {"only slashes give one", {"///"}, "/"},
        {"backslash becomes a slash", {"a\\b"}, "a/b"},
        {"mixed run folds to one", {"a/\\/", "\\b"}, "a/b"},
        {"dots stay", {"..", ".", "f"}, ".././f"},
    };
    for (const auto &c : cases) {
        std::vector<const char *> array = c.components;
        // With no components this leaves an array of one null pointer, so data() is not null and
        // the array form is still the one tested.
        array.push_back(nullptr);
        // A non-null array keeps joinPath from reading the list, so "ignored" must not turn up in
        // the result.
        char *fromArray = joinPath(array.data(), "ignored", static_cast<const char *>(nullptr));
        char *fromList = joinList(c.components);
        EXPECT_EQ(str(fromArray), c.joined) << c.name << " (array form)";
        EXPECT_EQ(str(fromList), c.joined) << c.name << " (list form)";
        std::free(fromArray);
        std::free(fromList);
    }
}

TEST(JoinPath, NoMemoryGivesNull)
{
    // Requests of this many bytes or more fail; joinPath asks for 5 here, 1 for the end and 2 for
    // each component.
    seam.failMallocFrom = 1;
    char *joined = joinPath(nullptr, "a", "b", static_cast<const char *>(nullptr));
    seam.failMallocFrom = SIZE_MAX;
    EXPECT_EQ(joined, nullptr);
}
} // namespace
