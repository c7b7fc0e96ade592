// Option scanning under POSIX rules, with '-' allowed as an option character.
#pragma once

#include <cstddef>
#include <cstdio>

// Where the scan stands: index is the next argument to look at and, once
// the options have ended, the first operand; position is the place inside a
// group of options (0 between arguments).
struct OptionScan {
    int index = 1;
    int position = 0;
};

// Returns the next option character of argv, or -1 when the options end:
// at the first argument that does not begin with '-', or at "--", which is
// skipped. Arguments are never reordered. Options take no arguments and may
// be grouped (-VV). When optionChars holds '-', a lone "-" and a '-' inside
// a group are returned as that option; otherwise a lone "-" is an operand.
// A character not in optionChars is reported on errors (when not null) as
// "argv[0]: invalid option -- 'c'" and returned as '?'.
int scanOption(OptionScan *scan, int argc, char *const argv[], const char *optionChars,
               FILE *errors);

// A long option and the option character it stands for.
struct LongOption {
    const char *name; // without the leading "--"
    int value;
};

// Returns the value of the long option that arg names: "--" and the whole
// name, or a prefix of it that no other name starts with. Returns 0 when arg
// names none of them, or more than one.
int matchLongOption(const char *arg, const LongOption *options, size_t count);
