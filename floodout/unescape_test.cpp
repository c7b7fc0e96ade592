// Tests of the escape decoder.
#include "floodout/unescape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace std::string_literals;

// Runs unescape over a table of escaped inputs and the bytes they should decode to, giving each
// row a fresh writable copy because the decoding is done in place. A row checks the returned
// pointer first, then the lengths, then the bytes. Null input has a test of its own, as it leaves
// no buffer to compare.
TEST(Unescape, Table)
{
    // Inputs are written as C++ literals: "\\n" is a backslash and an n.
    // The decoded bytes may hold a NUL; the terminator must follow them.
    struct Case {
        const char *name;
        std::string input;
        std::string decoded;
    };
    // The s suffix keeps bytes after a NUL: "ab\0zcd"s has six characters, while the plain literal
    // would convert to just "ab".
    const Case cases[] = {
        {"plain text", "abc", "abc"},
        {"empty text", "", ""},
        {"line feed between letters", "a\\nb", "a\nb"},
        {"every letter escape", "\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"},
        {"hexadecimal", "\\x41", "A"},
        {"upper-case hexadecimal digits", "\\x4A\\xFf", "J\xff"},
        {"octal", "\\101", "A"},
        {"octal takes at most three digits", "\\1012", "A2"},
        {"hexadecimal takes at most two digits", "\\xfff", "\xff"s + "f"},
        {"one hexadecimal digit", "\\x4g", "\x04g"},
        {"x without digits stays", "\\xg", "\\xg"},
        {"x at the end stays", "\\x", "\\x"},
        {"octal above a byte stays", "\\400", "\\400"},
        {"octal above a byte, then text", "\\777x", "\\777x"},
        {"octal stops at a non-octal digit", "\\08",
         "\0"
         "8"s},
        {"short octal", "a\\7b", "a\ab"},
        {"hexadecimal zero", "ab\\x0zcd", "ab\0zcd"s},
        {"two backslashes make one", "\\\\", "\\"},
        {"four backslashes make two", "\\\\\\\\", "\\\\"},
        {"three at the end make two", "a\\\\\\", "a\\\\"},
        {"unpaired backslash at the end stays", "ab\\", "ab\\"},
        {"pair, then a letter taken plainly", "\\\\n", "\\n"},
        {"unknown letters stay", "\\q\\e\\8\\'\\?", "\\q\\e\\8\\'\\?"},
        {"letter outside the table stays", "\\c\\w\\z", "\\c\\w\\z"},
        {"double quote", "\\\"", "\""},
        {"backslash before a high byte is dropped", "a\\\xe9z", "a\xe9z"},
        {"UTF-8 passes through", "caf\xc3\xa9\\n", "caf\xc3\xa9\n"},
    };
    for (const auto &c : cases) {
        std::vector<char> text(c.input.begin(), c.input.end());
        text.push_back('\0');
        char *result = unescape(text.data());
        EXPECT_EQ(result, text.data()) << c.name;
        // Guards the read below: text holds input.size() + 1 bytes, so a longer expected value
        // would run past it. ASSERT leaves the test, skipping the remaining rows.
        ASSERT_LE(c.decoded.size(), c.input.size()) << c.name;
        // The explicit length carries the comparison past an embedded NUL: "ab\\x0zcd" compares
        // seven bytes, six decoded and the terminator.
        EXPECT_EQ(std::string(text.data(), c.decoded.size() + 1), c.decoded + '\0') << c.name;
    }
}

TEST(Unescape, NullGivesNull)
{
    EXPECT_EQ(unescape(nullptr), nullptr);
}

} // namespace
