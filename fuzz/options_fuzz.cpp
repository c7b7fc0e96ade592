// popscan's option scanner against a plain model of the POSIX rules:
// options only before the first operand, "--" ends them and is dropped,
// options may be grouped, a character not among the option characters (or
// a colon) is reported and returned as '?', and '-', when it is an option
// character, is one both alone and inside a group.
//
// Input: a byte choosing the option characters, then the arguments (the
// first is the program name) separated by NUL bytes; with choice 2 the
// first piece is the option characters themselves.
#include "fuzz/fuzzing.h"
#include "testing/optionScans.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{

ScannedOptions model(const std::vector<std::string> &args, const std::string &optionChars)
{
    ScannedOptions s;
    const int argc = static_cast<int>(args.size());
    for (; s.firstOperand < argc; s.firstOperand++) {
        const std::string &arg = args[static_cast<size_t>(s.firstOperand)];
        if (arg.empty() || arg[0] != '-')
            break; // an operand
        if (arg == "--") {
            s.firstOperand++;
            break;
        }
        if (arg == "-") {
            if (optionChars.find('-') == std::string::npos)
                break; // an operand
            s.options += '-';
            continue;
        }
        for (size_t i = 1; i < arg.size(); i++) {
            char c = arg[i];
            if (c != ':' && optionChars.find(c) != std::string::npos) {
                s.options += c;
            } else {
                s.options += '?';
                s.errors += args[0] + ": invalid option -- '" + c + "'\n";
            }
        }
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<std::string> args = splitAtNul(data + 1, size - 1);
    std::string optionChars = "VhHv-";
    if (data[0] % 3 == 1)
        optionChars = "Vhv";
    if (data[0] % 3 == 2) {
        optionChars = args[0];
        args.erase(args.begin());
        if (args.empty())
            args.push_back("prog");
    }
    ScannedOptions want = model(args, optionChars);
    ScannedOptions got = scanOptions(args, optionChars.c_str());
    require(got.options == want.options, "options returned");
    require(got.firstOperand == want.firstOperand, "first operand");
    require(got.errors == want.errors, "messages");
    return 0;
}
