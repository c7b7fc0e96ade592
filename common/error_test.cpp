// Tests of the identification string parser and the reporter.
#include "common/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace
{

// Checks the parser by the fields it extracts and the reporter by what it writes and how it exits.
// The table goes through parse, which gathers one call's result and three strings into a Parsed
// for comparison with the wanted one. Null arguments are tested by direct calls, since parse
// passes neither a null string nor null out-pointers. The reporter tests set progName first,
// because each message starts with it.
struct Parsed {
    int result;
    std::string name, version, date;
};

// Copies id into writable memory, since the parser cuts its argument up. The returned strings are
// copies, so the next call may reuse the buffer. A failed parse still sets the three pointers to
// "(null)", so building the strings from them is valid.
Parsed parse(const char *id)
{
    static char text[200];
    std::strcpy(text, id);
    char *name = nullptr, *version = nullptr, *date = nullptr;
    int result = getNameVersionAndDate(text, &name, &version, &date);
    return {result, name, version, date};
}

TEST(GetNameVersionAndDate, Table)
{
    struct Case {
        const char *name;
        const char *id;
        Parsed want;
    };
    const Case cases[] = {
        {"plain",
         "$Id: spacefold.cpp,v 2.18 2018-09-20 15:01:28-04 me Exp $",
         {0, "spacefold", "2.18", "2018-09-20"}},
        {"doubled and leading blanks",
         "  $Id:  popscan.cpp,v   2.51  2021-04-28 x Exp $",
         {0, "popscan", "2.51", "2021-04-28"}},
        {"directory part",
         "$Id: src/tools/floodout.cpp,v 1.59 2023-09-12 t me Exp $",
         {0, "floodout", "1.59", "2023-09-12"}},
        {"backslash wins over a later slash",
         "$Id: a\\b/c.cpp,v 1 2000-01-01",
         {0, "b/c", "1", "2000-01-01"}},
        {"no dot keeps ,v", "$Id: prog,v 1.0 2000-01-01", {0, "prog,v", "1.0", "2000-01-01"}},
        {"slashes in the date", "$Id: p.c,v 1.1 2016/02/01 x", {0, "p", "1.1", "2016-02-01"}},
        {"three fields", "$Id: p.c,v 1.1", {-1, "(null)", "(null)", "(null)"}},
        {"bare keyword", "$Id$", {-1, "(null)", "(null)", "(null)"}},
        {"empty", "", {-1, "(null)", "(null)", "(null)"}},
    };
    for (const auto &c : cases) {
        Parsed got = parse(c.id);
        EXPECT_EQ(got.result, c.want.result) << c.name;
        EXPECT_EQ(got.name, c.want.name) << c.name;
        EXPECT_EQ(got.version, c.want.version) << c.name;
        EXPECT_EQ(got.date, c.want.date) << c.name;
    }
}

TEST(GetNameVersionAndDate, NullStringAndNullOutPointers)
{
    char *name = nullptr, *version = nullptr;
    EXPECT_EQ(getNameVersionAndDate(nullptr, &name, &version, nullptr), -1);
    EXPECT_STREQ(name, "(null)");
    EXPECT_STREQ(version, "(null)");

    // The three bits of mask choose which out-pointers are given, so the eight rounds cover every
    // combination. The text is made anew in each round because parsing alters it.
    for (int mask = 0; mask < 8; mask++) {
        char text[] = "$Id: x.cpp,v 3.1 2020/01/02 t me Exp $";
        char *n = nullptr, *v = nullptr, *d = nullptr;
        EXPECT_EQ(getNameVersionAndDate(text, mask & 1 ? &n : nullptr, mask & 2 ? &v : nullptr,
                                        mask & 4 ? &d : nullptr),
                  0);
        if (mask & 1) {
            EXPECT_STREQ(n, "x");
        }
        if (mask & 2) {
            EXPECT_STREQ(v, "3.1");
        }
        if (mask & 4) {
            EXPECT_STREQ(d, "2020-01-02");
        }
    }
}

TEST(Error, ReturnsWithStatusZero)
{
    // Static, because progName still points at it after the test returns.
    static char name[] = "prog";
    progName = name;
    testing::internal::CaptureStderr();
    error(0, 0, "Waiting for keyboard input...");
    // error adds its own newline whatever the message ends with, so this one yields an empty line.
    error(0, 0, "ends in a newline\n");
    error(0, ENOENT, "Cannot open \"%s\"", "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: Waiting for keyboard input...\n"
                                                      "prog: ends in a newline\n\n"
                                                      "prog: Cannot open \"x\": " +
                                                          std::string(std::strerror(ENOENT)) +
                                                          "\n");
}

TEST(Error, EndsTheProgramWithItsStatus)
{
    static char name[] = "prog";
    progName = name;
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run, and
    // matches the child's standard error against the pattern.
    EXPECT_EXIT(error(1, EIO, "Error while reading from \"%s\"", "f"), testing::ExitedWithCode(1),
                "^prog: Error while reading from \"f\": Input/output error\n$");
    EXPECT_EXIT(error(3, 0, "bye"), testing::ExitedWithCode(3), "^prog: bye\n$");
}

} // namespace
