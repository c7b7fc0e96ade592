// Grouping the digits of number text: 1234567 -> 1,234,567.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The digit grouping module's own identification string.
extern char rcs_id[];

// Groups number text in place. bufSize counts every byte the result needs;
// 0 asks for that size instead. Returns 0, the needed size, or -1 with errno
// EINVAL (bad argument) or ENOMEM (buffer too small); the text is unchanged
// on failure.
ssize_t addSeparators(char *number, size_t bufSize, char separator, int groupSize);

// As addSeparators, leaving the fraction from the first decimalPoint ungrouped.
int addSeparatorsDecimal(char *number, size_t bufSize, char decimalPoint, char separator,
                         int groupSize);

// Format and group with ',' every 3 digits. Each returns its own static
// buffer, which the next call of the same function overwrites.
char *addSepsInt64(int64_t value);
char *addSepsUint64(uint64_t value);
char *addSepsDbl(double value, int places);
