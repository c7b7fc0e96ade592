// Tests of digit grouping.
#include "common/addSeparators.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{

// Checks the grouping functions by the value they return, the errno they leave on failure and the
// text left in the buffer. The two tables run their rows through addSeparators and
// addSeparatorsDecimal, each on a fresh writable copy because the grouping is done in place. The
// last test covers the functions that format a number themselves, including the limits of their
// static buffers.
struct Case {
    const char *name;
    const char *input;
    size_t size;
    int group;
    long long result;
    int err; // errno after a failure
    const char *output;
};

TEST(AddSeparators, Table)
{
    // The sizes sit on either side of an exact fit: 1234567 becomes 9 characters and a terminator,
    // so 10 passes and 9 fails. With size 0 the result is the size needed, for -1234567 a sign, 7
    // digits, 2 separators and the terminator, 11.
    const Case cases[] = {
        {"groups of three", "1234567", 10, 3, 0, 0, "1,234,567"},
        {"one byte short", "1234567", 9, 3, -1, ENOMEM, "1234567"},
        {"minus sign stays in front", "-1234567", 11, 3, 0, 0, "-1,234,567"},
        {"minus sign, one byte short", "-1234567", 10, 3, -1, ENOMEM, "-1234567"},
        {"plus sign", "+1234", 7, 3, 0, 0, "+1,234"},
        {"nothing to group", "123", 4, 3, 0, 0, "123"},
        {"one digit, buffer not compared", "1", 1, 3, 0, 0, "1"},
        {"signed one digit", "-1", 3, 3, 0, 0, "-1"},
        {"empty text", "", 1, 3, 0, 0, ""},
        {"group of four", "12345678", 10, 4, 0, 0, "1234,5678"},
        {"group of one", "123", 6, 1, 0, 0, "1,2,3"},
        {"letters grouped like digits", "abcdefg", 10, 3, 0, 0, "a,bcd,efg"},
        {"size asked, signed", "-1234567", 0, 3, 11, 0, "-1234567"},
        {"size asked, one digit", "1", 0, 3, 2, 0, "1"},
        {"size asked, empty", "", 0, 7, 1, 0, ""},
        {"size asked, lone sign", "-", 0, 2, 2, 0, "-"},
        {"group size zero", "1234", 10, 0, -1, EINVAL, "1234"},
        {"negative group size", "1234", 10, -3, -1, EINVAL, "1234"},
    };
    for (const auto &c : cases) {
        char text[64];
        std::strcpy(text, c.input);
        // Cleared so that an errno left by an earlier row cannot satisfy the check below.
        errno = 0;
        EXPECT_EQ(addSeparators(text, c.size, ',', c.group), c.result) << c.name;
        if (c.result == -1) {
            EXPECT_EQ(errno, c.err) << c.name;
        }
        EXPECT_STREQ(text, c.output) << c.name;
    }
    errno = 0;
    EXPECT_EQ(addSeparators(nullptr, 10, ',', 3), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(AddSeparatorsDecimal, Table)
{
    // There is no errno column: the failing rows all have too small a buffer, so ENOMEM is
    // expected for each.
    struct DecCase {
        const char *name;
        const char *input;
        size_t size;
        char point, sep;
        int result;
        const char *output;
    };
    const DecCase cases[] = {
        {"fraction left alone", "1234567.891", 20, '.', ',', 0, "1,234,567.891"},
        {"comma as the point", "1234567,5", 20, ',', '.', 0, "1.234.567,5"},
        {"size asked", "1234.5", 0, '.', ',', 8, "1234.5"},
        {"no point: grouped whole", "1234567", 10, '.', ',', 0, "1,234,567"},
        {"exact fit", "-1234.25", 10, '.', ',', 0, "-1,234.25"},
        {"one byte short, point restored", "-1234.25", 9, '.', ',', -1, "-1234.25"},
        {"short integer part, no room", "12.5", 4, '.', ',', -1, "12.5"},
        {"buffer smaller than the fraction", "1.2345", 3, '.', ',', -1, "1.2345"},
        {"only a fraction", ".5", 3, '.', ',', 0, ".5"},
    };
    for (const auto &c : cases) {
        char text[64];
        std::strcpy(text, c.input);
        errno = 0;
        EXPECT_EQ(addSeparatorsDecimal(text, c.size, c.point, c.sep, 3), c.result) << c.name;
        if (c.result == -1) {
            EXPECT_EQ(errno, ENOMEM) << c.name;
        }
        EXPECT_STREQ(text, c.output) << c.name;
    }
    EXPECT_EQ(addSeparatorsDecimal(nullptr, 10, '.', ',', 3), -1);
    char text[] = "1.5";
    errno = 0;
    // The text has a point and a large enough buffer, so only the group size of 0 can cause this
    // failure.
    EXPECT_EQ(addSeparatorsDecimal(text, 10, '.', ',', 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(AddSeps, ConvenienceFunctions)
{
    EXPECT_STREQ(addSepsInt64(0), "0");
    EXPECT_STREQ(addSepsInt64(-100), "-100");
    EXPECT_STREQ(addSepsInt64(1000), "1,000");
    // The longest signed value, whose 26 characters and terminator fill the static buffer exactly.
    EXPECT_STREQ(addSepsInt64(INT64_MIN), "-9,223,372,036,854,775,808");
    EXPECT_STREQ(addSepsInt64(INT64_MAX), "9,223,372,036,854,775,807");
    EXPECT_STREQ(addSepsUint64(UINT64_MAX), "18,446,744,073,709,551,615");
    EXPECT_STREQ(addSepsUint64(999), "999");
    EXPECT_STREQ(addSepsDbl(1234567.891, 2), "1,234,567.89");
    // The value rounds to zero but keeps its sign, and a lone digit after a sign gets no
    // separator.
    EXPECT_STREQ(addSepsDbl(-0.5, 0), "-0");
    EXPECT_STREQ(addSepsDbl(18, 18),
                 "\aaddSepsDbl's second argument must be 0 <= places <= 17 (it is 18).");
    EXPECT_STREQ(addSepsDbl(1, -1),
                 "\aaddSepsDbl's second argument must be 0 <= places <= 17 (it is -1).");

    std::string big = addSepsDbl(DBL_MAX, 17);
    // DBL_MAX has 309 integer digits, which take 102 commas; the point and 17 places bring that to
    // 429.
    EXPECT_EQ(big.size(), 429u);
    EXPECT_EQ(big.substr(0, 8), "179,769,");
    EXPECT_EQ(big.substr(big.size() - 18), ".00000000000000000");

    char *first = addSepsInt64(1);
    char *second = addSepsInt64(2);
    // Both calls return the same static buffer, so the first pointer now shows the second value.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "2");
}

} // namespace
