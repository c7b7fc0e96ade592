// unescape.cpp: backslash escapes decoded in place, in one pass.
#include "floodout/unescape.h"

#include <array>
#include <cctype>

// The control bytes of the letter escapes, indexed by letter - 'a' for 'a'..'v';
// 0 for the letters that are no escape.
static constexpr std::array<char, 22> lookup = [] {
    std::array<char, 22> t{};
    t['a' - 'a'] = 7;  // alert
    t['b' - 'a'] = 8;  // backspace
    t['f' - 'a'] = 12; // form feed
    t['n' - 'a'] = 10; // line feed
    t['r' - 'a'] = 13; // carriage return
    t['t' - 'a'] = 9;  // horizontal tab
    t['v' - 'a'] = 11; // vertical tab
    return t;
}();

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
