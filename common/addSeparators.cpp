// addSeparators.cpp: digit grouping in the caller's buffer.
#include "common/addSeparators.h"

#include "buildinfo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Inserts separators by shifting the digits right within the buffer that holds them. groupInPlace
// does the work; addSeparators checks the arguments before calling it, and addSeparatorsDecimal
// sets the fraction aside, groups the rest through addSeparators and joins the two again. The
// addSeps functions print into static buffers and group there.
char rcs_id[] = "$Id: addSeparators.cpp,v 1.43 2022-07-25 14:14:49-04 " BUILD_LOGIN " Exp $";

static ssize_t groupInPlace(char *number, size_t bufSize, char separator, int groupSize)
{
    size_t sign = 0;
    if (number[0] == '+' || number[0] == '-') {
        sign = 1;
        number++;
        // The guard keeps a bufSize of 0, the request for a size, from wrapping round to a huge
        // one.
        if (bufSize != 0)
            bufSize--;
    }
    size_t n = std::strlen(number);
    size_t g = static_cast<size_t>(groupSize);
    size_t grouped = n == 0 ? 0 : n + (n - 1) / g;

    if (bufSize == 0)
        return static_cast<ssize_t>(grouped + 1 + sign);
    if (n < 2)
        return 0;
    // The terminator needs a byte too: 1234567 groups to 7 + 6 / 3 = 9 characters, so 9 bytes fail
    // and 10 do.
    if (grouped >= bufSize) {
        errno = ENOMEM;
        return -1;
    }

    // Right to left: the write position never falls behind the read position.
    number[grouped] = '\0';
    size_t dst = grouped;
    int placed = 0;
    // A separator is written only when another digit follows on its left, so none ends up in
    // front: 1234 moves 4, 3 and 2, then writes the comma and the 1.
    for (size_t src = n; src-- > 0;) {
        if (placed == groupSize) {
            number[--dst] = separator;
            placed = 1;
        } else {
            placed++;
        }
        number[--dst] = number[src];
    }
    return 0;
}

ssize_t addSeparators(char *number, size_t bufSize, char separator, int groupSize)
{
    if (number == nullptr || groupSize <= 0) {
        errno = EINVAL;
        return -1;
    }
    return groupInPlace(number, bufSize, separator, groupSize);
}

int addSeparatorsDecimal(char *number, size_t bufSize, char decimalPoint, char separator,
                         int groupSize)
{
    if (number == nullptr || groupSize <= 0) {
        errno = EINVAL;
        return -1;
    }
    char *point = std::strchr(number, decimalPoint);
    if (point == nullptr)
        return static_cast<int>(addSeparators(number, bufSize, separator, groupSize));

    // The grouped digits grow over the fraction's bytes, so it is copied first, point included.
    char *fraction = strdup(point);
    if (fraction == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    size_t f = std::strlen(fraction);
    int result;
    *point = '\0';
    if (bufSize == 0) {
        result = static_cast<int>(addSeparators(number, 0, separator, groupSize));
        *point = decimalPoint;
        // The size from addSeparators already counts the terminator: 1234.5 needs 6 + 2 = 8.
        result += static_cast<int>(f);
    } else if (bufSize > f && addSeparators(number, bufSize - f, separator, groupSize) == 0 &&
               bufSize - std::strlen(number) > f) {
        std::strcat(number, fraction);
        result = 0;
    } else {
        // Grouping fails before it touches the text, so the point goes back
        // where it was.
        *point = decimalPoint;
        errno = ENOMEM;
        result = -1;
    }
    std::free(fraction);
    return result;
}

char *addSepsInt64(int64_t value)
{
    // INT64_MIN takes a sign, 19 digits, 6 commas and the terminator: 27 bytes.
    static char buf[27];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
    groupInPlace(buf, sizeof buf, ',', 3);
    return buf;
}

char *addSepsUint64(uint64_t value)
{
    static char buf[27];
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(value));
    groupInPlace(buf, sizeof buf, ',', 3);
    return buf;
}

char *addSepsDbl(double value, int places)
{
    // The longest result, -DBL_MAX with 17 places, takes 431 bytes with its terminator.
    static char buf[450];
    if (places < 0 || places > 17) {
        std::snprintf(buf, sizeof buf,
                      "\aaddSepsDbl's second argument must be 0 <= places <= 17 (it is %d).",
                      places);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%.*f", places, value);
    addSeparatorsDecimal(buf, sizeof buf, '.', ',', 3);
    return buf;
}
