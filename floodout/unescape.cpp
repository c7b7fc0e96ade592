// unescape.cpp: backslash escapes decoded in place, in one pass.
#include "floodout/unescape.h"

#include <cctype>

// The control bytes of the letter escapes, indexed by letter - 'a' for 'a'..'v'.
static constexpr char lookup[22] = {
    7, // a: alert
    8, // b: backspace
    0,  0, 0,
    12, // f: form feed
    0,  0, 0, 0, 0, 0, 0,
    10, // n: line feed
    0,  0, 0,
    13, // r: carriage return
    0,
    9, // t: horizontal tab
    0,
    11, // v: vertical tab
};
static_assert(lookup['v' - 'a'] == 11 && lookup['n' - 'a'] == 10);

static bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

static bool isHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

static int hexValue(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
}

char *unescape(char *text)
{
    if (text == nullptr)
        return nullptr;
    const char *r = text;
    char *w = text;
    bool afterBackslash = false;
    while (*r != '\0') {
        char c = *r;
        if (static_cast<unsigned char>(c) >= 0x80) {
            // A backslash pending before it is dropped.
            *w++ = *r++;
            afterBackslash = false;
            continue;
        }
        if (!afterBackslash) {
            if (c == '\\')
                afterBackslash = true;
            else
                *w++ = c;
            r++;
            continue;
        }
        afterBackslash = false;
        if (c >= 'a' && c <= 'v' && lookup[c - 'a'] != 0) {
            *w++ = lookup[c - 'a'];
            r++;
        } else if (c == '\\' || c == '"') {
            *w++ = c;
            r++;
        } else if (isOctal(c)) {
            int value = 0, digits = 0;
            while (digits < 3 && isOctal(r[digits]))
                value = value * 8 + (r[digits++] - '0');
            if (value > 255) {
                // Three digits beyond a byte: left as typed.
                *w++ = '\\';
                for (int i = 0; i < 3; i++)
                    *w++ = *r++;
            } else {
                *w++ = static_cast<char>(value);
                r += digits;
            }
        } else if (c == 'x' && isHex(r[1])) {
            int value = hexValue(r[1]), digits = 1;
            if (isHex(r[2])) {
                value = value * 16 + hexValue(r[2]);
                digits = 2;
            }
            *w++ = static_cast<char>(value);
            r += 1 + digits;
        } else {
            // Unknown, or an x without digits: the backslash and the byte stay.
            *w++ = '\\';
            *w++ = c;
            r++;
        }
    }
    if (afterBackslash)
        *w++ = '\\';
    *w = '\0';
    return text;
}
