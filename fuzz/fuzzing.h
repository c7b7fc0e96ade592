// Helpers shared by the fuzz targets: the check that ends a run when our
// code and its model disagree. The streams that fail on cue and the models
// are testing/'s, shared with the unit tests.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Ends the run with a message and abort(), which libFuzzer reports as a
// crash and saves the input for.
void require(bool ok, const char *what);

// The pieces of size bytes of data between NUL bytes (a final piece too,
// even when empty).
std::vector<std::string> splitAtNul(const unsigned char *data, size_t size);
