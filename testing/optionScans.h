// popscan's option scanner run to the end of the options, for the tests
// and the fuzz target that compare it with tables and with a model.
#pragma once

#include <string>
#include <vector>

// What a scan returned: the option characters in order ('?' for each
// unknown one), the index of the first operand, and what it reported.
struct ScannedOptions {
    std::string options;
    int firstOperand = 1;
    std::string errors;
};

// Scans args (the first is the program name) with the option characters
// optionChars. A scan that would not end is cut off once it has returned
// more characters than args hold, and says so in options' length.
ScannedOptions scanOptions(std::vector<std::string> args, const char *optionChars);
