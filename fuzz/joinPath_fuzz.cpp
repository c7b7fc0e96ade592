// Path joining, in the array form and the list form, against a plain model:
// join the non-empty components with '/', then fold every run of '/' and
// '\\' into one '/'.
//
// Input: a form byte (bit 0: the list form, up to 8 components), then the
// components, separated by NUL bytes.
#include "fuzz/fuzzing.h"
#include "replace/replace.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

std::string model(const std::vector<std::string> &components)
{
    std::string joined;
    for (const std::string &c : components) {
        if (c.empty())
            continue;
        if (!joined.empty())
            joined += '/';
        joined += c;
    }
    std::string folded;
    for (char c : joined) {
        bool separator = c == '/' || c == '\\';
        if (!separator)
            folded += c;
        else if (folded.empty() || folded.back() != '/')
            folded += '/';
    }
    return folded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool listForm = data[0] & 1;
    std::vector<std::string> components = splitAtNul(data + 1, size - 1);
    if (size == 1)
        components.clear();
    if (listForm && components.size() > 8)
        components.resize(8);

    std::vector<const char *> pointers;
    for (const std::string &c : components)
        pointers.push_back(c.c_str());
    pointers.push_back(nullptr);
    if (pointers.size() < 9)
        pointers.resize(9, nullptr);

    char *joined;
    if (listForm) {
        const char *const *p = pointers.data();
        joined = joinPath(nullptr, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                          static_cast<const char *>(nullptr));
    } else {
        // Arguments after the array are not looked at.
        joined = joinPath(pointers.data(), "ignored", static_cast<const char *>(nullptr));
    }
    require(joined != nullptr, "no memory");
    require(model(components) == joined, "joined path");
    std::free(joined);
    return 0;
}
