// Digit grouping against a plain model of the grouping rules, in heap
// buffers of exactly the stated size, so that AddressSanitizer sees any
// write beyond it.
//
// Input: a group-size byte, the separator, the decimal point, a mode byte,
// then the number text (up to the first NUL).
//   mode & 1: addSeparatorsDecimal instead of addSeparators;
//   mode >> 1: 0 asks for the size; 1 to 63, the text's length + 1 and
//              up to 62 bytes more; 64 to 127, the model's needed size
//              -32 to +31 (never below the text's length + 1).
#include "common/addSeparators.h"
#include "fuzz/fuzzing.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

struct Grouped {
    long long result;
    int err;          // errno, after a failure
    std::string text; // the text as the call leaves it
};

// The rules as stated: an optional sign stays in front; the rest of n
// characters is grouped from the right into groups of exactly groupSize,
// the leftmost one 1 to groupSize long.
Grouped modelGroup(const std::string &text, size_t bufSize, char separator, int groupSize)
{
    if (groupSize <= 0)
        return {-1, EINVAL, text};
    const size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    const std::string rest = text.substr(sign);
    const size_t n = rest.size(), g = static_cast<size_t>(groupSize);
    const size_t grouped = n == 0 ? 0 : n + (n - 1) / g;
    if (bufSize == 0)
        return {static_cast<long long>(grouped + 1 + sign), 0, text};
    if (n < 2)
        return {0, 0, text};
    if (grouped >= bufSize - sign)
        return {-1, ENOMEM, text};
    std::string out = text.substr(0, sign);
    for (size_t i = 0; i < n; i++) {
        out += rest[i];
        size_t left = n - 1 - i; // characters still to come
        if (left > 0 && left % g == 0)
            out += separator;
    }
    return {0, 0, out};
}

Grouped modelGroupDecimal(const std::string &text, size_t bufSize, char point, char separator,
                          int groupSize)
{
    if (groupSize <= 0)
        return {-1, EINVAL, text};
    size_t at = text.find(point);
    if (at == std::string::npos) {
        Grouped whole = modelGroup(text, bufSize, separator, groupSize);
        whole.result = static_cast<int>(whole.result);
        return whole;
    }
    const std::string fraction = text.substr(at);
    const size_t f = fraction.size();
    if (bufSize == 0)
        return {modelGroup(text.substr(0, at), 0, separator, groupSize).result +
                    static_cast<long long>(f),
                0, text};
    Grouped integer = modelGroup(text.substr(0, at), bufSize - f, separator, groupSize);
    if (integer.result == 0 && bufSize - integer.text.size() > f)
        return {0, 0, integer.text + fraction};
    return {-1, ENOMEM, text};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const int groupSize = data[0] == 255 ? INT_MAX : data[0] == 254 ? INT_MIN : data[0] % 16 - 1;
    const char separator = data[1] != 0 ? static_cast<char>(data[1]) : ',';
    const char point = data[2] != 0 ? static_cast<char>(data[2]) : '.';
    const bool decimal = data[3] & 1;
    const unsigned sizeChoice = data[3] >> 1;
    const std::string text(reinterpret_cast<const char *>(data + 4),
                           strnlen(reinterpret_cast<const char *>(data + 4), size - 4));

    const size_t least = text.size() + 1; // a caller passes 0 or more than the text's length
    size_t bufSize = 0;
    if (sizeChoice >= 1 && sizeChoice < 64) {
        bufSize = least + sizeChoice - 1;
    } else if (sizeChoice >= 64) {
        long long needed = decimal ? modelGroupDecimal(text, 0, point, separator, 3).result
                                   : modelGroup(text, 0, separator, 3).result;
        if (groupSize > 0)
            needed = decimal ? modelGroupDecimal(text, 0, point, separator, groupSize).result
                             : modelGroup(text, 0, separator, groupSize).result;
        long long wanted = needed + static_cast<long long>(sizeChoice) - 96;
        bufSize = wanted < static_cast<long long>(least) ? least : static_cast<size_t>(wanted);
    }

    const size_t allocated = bufSize != 0 ? bufSize : least;
    auto *buffer = static_cast<char *>(std::malloc(allocated));
    std::memcpy(buffer, text.c_str(), least);
    std::memset(buffer + least, 0x5a, allocated - least);

    Grouped want = decimal ? modelGroupDecimal(text, bufSize, point, separator, groupSize)
                           : modelGroup(text, bufSize, separator, groupSize);
    errno = 0;
    long long got = decimal ? addSeparatorsDecimal(buffer, bufSize, point, separator, groupSize)
                            : addSeparators(buffer, bufSize, separator, groupSize);
    require(got == want.result, "result");
    if (got == -1)
        require(errno == want.err, "errno");
    require(want.text.size() < allocated &&
                std::memcmp(buffer, want.text.c_str(), want.text.size() + 1) == 0,
            "text");
    std::free(buffer);

    errno = 0;
    require(addSeparators(nullptr, bufSize, separator, groupSize) == -1 && errno == EINVAL,
            "null text");
    errno = 0;
    require(addSeparatorsDecimal(nullptr, bufSize, point, separator, groupSize) == -1 &&
                errno == EINVAL,
            "null decimal text");
    return 0;
}
