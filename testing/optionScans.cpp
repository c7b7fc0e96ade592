// optionScans.cpp: popscan's option scanner run over an argument vector.
#include "testing/optionScans.h"

#include "popscan/options.h"

#include <cstdio>
#include <cstdlib>

// Feeds a vector of arguments to scanOption until it returns -1, collecting the characters, the
// index of the first operand and the reported errors.
ScannedOptions scanOptions(std::vector<std::string> args, const char *optionChars)
{
    std::vector<char *> argv;
    size_t limit = args.size() + 1; // one character an argument at most, and the end
    for (std::string &a : args) {
        // The pointers lead into this function's own copy of args, which must not grow while argv
        // is in use.
        argv.push_back(a.data());
        limit += a.size();
    }
    argv.push_back(nullptr);
    char *text = nullptr;
    size_t size = 0;
    FILE *errors = open_memstream(&text, &size);
    OptionScan scan;
    ScannedOptions result;
    int c;
    // For "p" and "-ab" the limit is 3 + 1 + 3 = 7, so an endless scan stops with 8 characters.
    while (result.options.size() <= limit &&
           (c = scanOption(&scan, static_cast<int>(args.size()), argv.data(), optionChars,
                           errors)) != -1)
        result.options += static_cast<char>(c);
    result.firstOperand = scan.index;
    if (errors != nullptr) {
        // The memory stream's text and size are settled by the close, so the copy comes after it.
        std::fclose(errors);
        result.errors.assign(text, size);
    }
    std::free(text);
    return result;
}
