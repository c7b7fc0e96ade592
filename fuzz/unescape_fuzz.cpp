// Escape decoding against a plain model of the escape rules, in a heap
// buffer of exactly the text's size.
//
// Input: the text (up to the first NUL).
#include "floodout/unescape.h"
#include "fuzz/fuzzing.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Decodes a text in place with unescape and requires the returned pointer, the bytes and the
// terminator to agree with a string that model builds separately. Between bytes the model
// remembers only whether a backslash is pending, and it uses isOctal and hexDigit to find where a
// numeric escape ends. The text is cut at its first NUL before either side sees it.
bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

// The value of a hexadecimal digit in the "C" locale, or -1.
int hexDigit(char c)
{
    const char *digits = "0123456789abcdef";
    char lower = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    // strchr also finds the terminator, so without this test a NUL would count as a digit of value
    // 16.
    const char *at = c != '\0' ? std::strchr(digits, lower) : nullptr;
    return at != nullptr ? static_cast<int>(at - digits) : -1;
}

// The rules, a byte at a time: plain, or after a backslash.
std::string model(const std::string &text)
{
    std::string out;
    bool afterBackslash = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            out += c; // a pending backslash is dropped
            afterBackslash = false;
            i++;
        } else if (!afterBackslash) {
            if (c == '\\')
                afterBackslash = true;
            else
                out += c;
            i++;
        } else {
            afterBackslash = false;
            const std::string letters = "abfnrtv", controls = "\a\b\f\n\r\t\v";
            if (letters.find(c) != std::string::npos) {
                out += controls[letters.find(c)];
                i++;
            } else if (c == '\\' || c == '"') {
                out += c;
                i++;
            } else if (isOctal(c)) {
                size_t digits = 0;
                int value = 0;
                // Three digits at most: \1018 gives 1 * 64 + 0 * 8 + 1 = 65, an 'A', and the 8 is
                // left as a plain byte.
                while (digits < 3 && i + digits < text.size() && isOctal(text[i + digits]))
                    value = value * 8 + (text[i + digits++] - '0');
                // Passing 255 takes three digits (\400 is 256), so substr covers exactly the
                // digits read and the escape stays as written.
                if (value > 255)
                    out += '\\' + text.substr(i, 3);
                else
                    out += static_cast<char>(value);
                i += digits;
            } else if (c == 'x' && i + 1 < text.size() && hexDigit(text[i + 1]) >= 0) {
                int value = hexDigit(text[i + 1]);
                size_t digits = 1;
                if (i + 2 < text.size() && hexDigit(text[i + 2]) >= 0) {
                    value = value * 16 + hexDigit(text[i + 2]);
                    digits = 2;
                }
                out += static_cast<char>(value);
                // i stands on the x: \x41 gives 4 * 16 + 1 = 65 and moves on by 3.
                i += 1 + digits;
            } else {
                out += '\\';
                out += c;
                i++;
            }
        }
    }
    if (afterBackslash)
        out += '\\';
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data),
                           strnlen(reinterpret_cast<const char *>(data), size));
    auto *buffer = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    const std::string want = model(text);
    // This also keeps the memcmp below inside the buffer, which holds text.size() + 1 bytes.
    require(want.size() <= text.size(), "the model made the text longer");
    require(unescape(buffer) == buffer, "result pointer");
    // Compared by length because \0 decodes to a NUL inside the text; the extra byte checks the
    // terminator.
    require(std::memcmp(buffer, want.c_str(), want.size() + 1) == 0, "decoded text");
    std::free(buffer);
    return 0;
}
