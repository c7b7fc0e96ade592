// options.cpp: the option scanner.
#include "popscan/options.h"

#include <cstring>

// Hands out one option character per call and keeps its place in OptionScan between calls. The
// index moves on as soon as a group's last character is read, so at -1 it already names the first
// operand. matchLongOption is separate and keeps no state.
int scanOption(OptionScan *scan, int argc, char *const argv[], const char *optionChars,
               FILE *errors)
{
    if (scan->position == 0) {
        if (scan->index >= argc || argv[scan->index] == nullptr)
            return -1;
        const char *arg = argv[scan->index];
        if (arg[0] != '-')
            return -1;
        if (std::strcmp(arg, "--") == 0) {
            scan->index++;
            return -1;
        }
        if (arg[1] == '\0') {
            if (std::strchr(optionChars, '-') == nullptr)
                return -1;
            scan->index++;
            return '-';
        }
        scan->position = 1;
    }

    const char *arg = argv[scan->index];
    // For "-Vh" the first call reads V and leaves position at 2; the second reads h, meets the
    // terminator and moves to the next argument. So c is never NUL, which strchr below would find
    // in any string.
    char c = arg[scan->position++];
    if (arg[scan->position] == '\0') {
        scan->index++;
        scan->position = 0;
    }
    if (c == ':' || std::strchr(optionChars, c) == nullptr) {
        if (errors != nullptr)
            std::fprintf(errors, "%s: invalid option -- '%c'\n", argv[0], c);
        return '?';
    }
    // As an unsigned char: a byte such as 0xff must not come back as -1,
    // the end of the options.
    return static_cast<unsigned char>(c);
}

int matchLongOption(const char *arg, const LongOption *options, size_t count)
{
    // A bare "--" would otherwise be an empty prefix that fits every name.
    if (std::strncmp(arg, "--", 2) != 0 || arg[2] == '\0')
        return 0;
    const char *name = arg + 2;
    size_t length = std::strlen(name);
    int found = 0;
    for (size_t i = 0; i < count; i++) {
        if (std::strcmp(options[i].name, name) == 0)
            return options[i].value;
        if (std::strncmp(options[i].name, name, length) == 0) {
            // 0 means nothing found yet, so the options' values must not be 0.
            if (found != 0)
                return 0;
            found = options[i].value;
        }
    }
    return found;
}
