// walk.cpp: directories walked for the files below them.
#include "spacefold/walk.h"

#include "common/error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Names a walk never enters or takes.
constexpr const char *versionControl[] = {".git", ".hg", ".svn", ".bzr"};
// Kinds of file whose indentation must not hold tabs.
constexpr const char *tabsForbidden[] = {".yaml", ".yml"};

bool endsWith(std::string_view name, std::string_view end)
{
    return name.size() >= end.size() && name.substr(name.size() - end.size()) == end;
}

// Whether a pattern of --exclude matches the path or its last component
// name; a pattern that ends in a slash (sub/) matches directories only.
bool excluded(const Walk &walk, const std::string &path, const char *name, bool directory)
{
    for (const char *pattern : walk.excludes) {
        std::string_view p = pattern;
        std::string stripped; // the pattern without its slashes at the end
        if (p.size() > 1 && p.back() == '/') {
            if (!directory)
                continue;
            while (p.size() > 1 && p.back() == '/')
                p.remove_suffix(1);
            stripped = p;
            pattern = stripped.c_str();
        }
        if (fnmatch(pattern, path.c_str(), 0) == 0 || fnmatch(pattern, name, 0) == 0)
            return true;
    }
    return false;
}

// The path of name in the directory dir, as a user would write it: no "./"
// in front for the current directory.
std::string pathIn(const std::string &dir, const char *name)
{
    return dir == "." ? name : dir == "/" ? dir + name : dir + "/" + name;
}

// A directory as completion writes it (src/) names its files as src/a.c,
// not src//a.c; the root stays "/".
std::string withoutTrailingSlashes(std::string_view dir)
{
    while (dir.size() > 1 && dir.back() == '/')
        dir.remove_suffix(1);
    return std::string(dir);
}

void walkDirectory(const std::string &dir, Walk *walk, std::vector<Operand> *files)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        error(0, errno, "\"%s\": cannot read the directory", dir.c_str());
        walk->unreadable++;
        return;
    }
    struct Entry {
        std::string name;
        unsigned char type;
    };
    std::vector<Entry> entries;
    while (const dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            entries.push_back({e->d_name, e->d_type});
    closedir(d);
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.name < b.name; });
    for (Entry &e : entries) {
        std::string path = pathIn(dir, e.name.c_str());
        if (e.type == DT_UNKNOWN) {
            struct stat st;
            e.type = lstat(path.c_str(), &st) != 0 ? DT_UNKNOWN
                     : S_ISDIR(st.st_mode)         ? DT_DIR
                     : S_ISREG(st.st_mode)         ? DT_REG
                                                   : DT_UNKNOWN;
        }
        if (std::any_of(std::begin(versionControl), std::end(versionControl),
                        [&](const char *vcs) { return e.name == vcs; }) ||
            excluded(*walk, path, e.name.c_str(), e.type == DT_DIR))
            continue;
        if (e.type == DT_DIR)
            walkDirectory(path, walk, files);
        else if (e.type == DT_REG &&
                 std::none_of(std::begin(tabsForbidden), std::end(tabsForbidden),
                              [&](const char *kind) { return endsWith(e.name, kind); }))
            files->push_back({path, true});
    }
}

} // namespace

std::vector<Operand> expandOperands(char *names[], int count, Walk *walk)
{
    std::vector<Operand> files;
    for (int i = 0; i < count; i++) {
        struct stat st;
        bool known = stat(names[i], &st) == 0;
        if (known && S_ISDIR(st.st_mode)) {
            walkDirectory(withoutTrailingSlashes(names[i]), walk, &files);
        } else {
            files.push_back({names[i], false});
            if (known)
                walk->named.insert({st.st_dev, st.st_ino});
        }
    }
    return files;
}

bool takenAlready(Walk *walk, const Operand &file, const struct stat &st)
{
    const std::pair id{st.st_dev, st.st_ino};
    return file.walked && (walk->named.count(id) != 0 || !walk->walked.insert(id).second);
}

bool takenAlready(Walk *walk, const Operand &file)
{
    struct stat st;
    return file.walked && stat(file.name.c_str(), &st) == 0 && takenAlready(walk, file, st);
}

bool looksBinary(int fd)
{
    char block[4096];
    ssize_t n = pread(fd, block, sizeof block, 0);
    return n > 0 && std::memchr(block, '\0', static_cast<size_t>(n)) != nullptr;
}
