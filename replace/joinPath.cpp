// joinPath.cpp: path joining. The file move is in moveFile.cpp, the
// in-place replacement in replaceFile.cpp and the files it builds on.
#include "replace/replace.h"

#include "buildinfo.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

char rcsid_joinPath[] = "$Id: joinPath.cpp,v 2.50 2023-11-10 08:02:15-05 " BUILD_LOGIN " Exp $";

static bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Calls each(component) for every component: those of the array, or those
// that ap holds, up to the null pointer.
template <typename Each>
static void forEachComponent(const char *const *components, va_list ap, const Each &each)
{
    if (components != nullptr) {
        for (const char *const *c = components; *c != nullptr; c++)
            each(*c);
        return;
    }
    for (const char *c = va_arg(ap, const char *); c != nullptr; c = va_arg(ap, const char *))
        each(c);
}

// Appends component to the length bytes of joined, after a '/' unless it
// comes first; an empty component adds nothing. The new length.
static size_t append(char *joined, size_t length, const char *component)
{
    if (*component == '\0')
        return length;
    if (length > 0)
        joined[length++] = '/';
    size_t n = std::strlen(component);
    std::memcpy(joined + length, component, n);
    return length + n;
}

// Folds every run of separators in the length bytes of joined into one '/'
// and ends the text; shrinks the buffer when that made it shorter.
static char *foldSeparators(char *joined, size_t length)
{
    size_t folded = 0;
    for (size_t i = 0; i < length; i++) {
        if (!isSeparator(joined[i]))
            joined[folded++] = joined[i];
        else if (i == 0 || !isSeparator(joined[i - 1]))
            joined[folded++] = '/';
    }
    joined[folded] = '\0';
    if (folded < length) {
        char *shrunk = static_cast<char *>(std::realloc(joined, folded + 1));
        if (shrunk != nullptr)
            joined = shrunk;
    }
    return joined;
}

char *joinPath(const char *const *components, ...)
{
    va_list ap, again;
    va_start(ap, components);
    va_copy(again, ap);
    size_t size = 1;
    forEachComponent(components, ap, [&](const char *c) { size += std::strlen(c) + 1; });
    va_end(ap);

    char *joined = static_cast<char *>(std::malloc(size));
    size_t length = 0;
    if (joined != nullptr)
        forEachComponent(components, again,
                         [&](const char *c) { length = append(joined, length, c); });
    va_end(again);
    if (joined == nullptr)
        return nullptr;
    joined[length] = '\0';
    return foldSeparators(joined, length);
}
