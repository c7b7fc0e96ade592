// settings.cpp: a file's settings from .editorconfig.
#include "spacefold/settings.h"

#include <editorconfig/editorconfig.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A whole number of 1 or more, or 0.
int positive(std::string_view text)
{
    int value = 0;
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    return problem == std::errc{} && end == text.data() + text.size() && value > 0 ? value : 0;
}

// name as a full path, which the library asks for, without "." and ".."
// (the library takes the directories above a file from the path's text).
// Where ".." leads depends on the symbolic links before it, so the part of
// the name up to its last ".." is resolved, when that exists (an editor's
// buffer may name one that does not); what follows stays as written, as in
// a name without "..".
std::string fullPath(const char *name)
{
    std::filesystem::path path = name;
    if (name[0] != '/') {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here) == nullptr)
            return name; // the library refuses it, and says why
        path = std::filesystem::path(here) / path;
    }
    std::filesystem::path upTo, throughLast, after;
    for (const auto &part : path) {
        upTo /= part;
        after /= part;
        if (part == "..") {
            throughLast = upTo;
            after.clear();
        }
    }
    if (!throughLast.empty()) {
        std::unique_ptr<char, decltype(&std::free)> real(realpath(throughLast.c_str(), nullptr),
                                                         &std::free);
        if (real != nullptr)
            path = std::filesystem::path(real.get()) / after;
    }
    return path.lexically_normal();
}

// Why the library cannot read the .editorconfig at path as it means to,
// though it is there: a FIFO would make it wait for a writer (anyone may
// make one in a shared directory), a device or directory would fail
// unseen, and so would a file it may not read. Empty when it can, or when
// there is none.
std::string unusable(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return {}; // none there, or none the library could reach
    if (!S_ISREG(st.st_mode))
        return path + ": not a regular file";
    if (access(path.c_str(), R_OK) != 0)
        return path + ": " + std::strerror(errno);
    return {};
}

// The first .editorconfig on the way up from the file at path (a full path)
// that the library cannot read, as unusable() tells; each directory is
// looked at once in a run.
std::string firstUnusable(const std::filesystem::path &path)
{
    static std::map<std::string, std::string> seen; // directory -> what is wrong there
    for (std::filesystem::path dir = path.parent_path();; dir = dir.parent_path()) {
        auto [at, fresh] = seen.try_emplace(dir.string());
        if (fresh)
            at->second = unusable((dir / ".editorconfig").string());
        if (!at->second.empty() || dir == dir.root_path() || dir.empty())
            return at->second;
    }
}

} // namespace

Settings settingsFor(const char *name, int spacing, bool spacingGiven)
{
    Settings settings{.spacing = spacing};
    editorconfig_handle h = editorconfig_handle_init();
    if (h == nullptr) {
        settings.error = "cannot read .editorconfig: out of memory";
        return settings;
    }
    const std::string path = fullPath(name);
    if (std::string wrong = firstUnusable(path); !wrong.empty()) {
        editorconfig_handle_destroy(h);
        settings.error = wrong;
        return settings;
    }
    int result = editorconfig_parse(path.c_str(), h);
    if (result > 0) {
        const char *file = editorconfig_handle_get_err_file(h);
        settings.error = std::string(file != nullptr ? file : ".editorconfig") + ", line " +
                         std::to_string(result) + ": not a setting, a section or a comment";
    } else if (result < 0) {
        settings.error =
            std::string("cannot read .editorconfig: ") + editorconfig_get_error_msg(result);
    }
    int tabWidth = 0, indentSize = 0;
    for (int i = 0, n = result == 0 ? editorconfig_handle_get_name_value_count(h) : 0; i < n; i++) {
        const char *key = nullptr, *value = nullptr;
        editorconfig_handle_get_name_value(h, i, &key, &value);
        if (std::strcmp(key, "tab_width") == 0)
            tabWidth = positive(value);
        else if (std::strcmp(key, "indent_size") == 0)
            indentSize = positive(value);
        else if (std::strcmp(key, "indent_style") == 0)
            settings.spaces = std::strcmp(value, "space") == 0;
    }
    editorconfig_handle_destroy(h);
    if (!spacingGiven && tabWidth > 0)
        settings.spacing = tabWidth;
    else if (!spacingGiven && indentSize > 0)
        settings.spacing = indentSize;
    return settings;
}

Settings settingsOf(const Conversion &c, const char *name)
{
    return c.editorconfig ? settingsFor(name, c.spacing, c.spacingGiven)
                          : Settings{.spacing = c.spacing};
}
