// Command-line tests of floodout: exact output, messages and exit status.
#include "tests/run.h"

#include "buildinfo.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace
{

// Ends the messages for a rejected command line, an output file that cannot be opened and random
// data sent to a terminal. The messages for failed writes and closes in WriteErrors come without
// it.
const std::string hint = "\"floodout -h\" for help.\n";

// Compared byte for byte, so any change to a blank or line break in the program's help has to be
// made here too. The escape codes are doubled in the source because the help shows them as typed,
// a backslash and a letter, not as control characters.
const std::string helpText =
    "floodout - write COUNT 'A' characters to standard output or a named file.\n"
    "Usage: floodout [-t|--time] [-r|--random|-p PH|--phrase PH] COUNT [filename]\n"
    "       floodout -h|--help|-v|--version\n"
    "COUNT - the number of capital A letters to write to the output.\n"
    "Options:\n"
    "  filename - the name of a file to write output.\n"
    "  -p PH write COUNT repeats of phrase PH instead of writing 'A's\n"
    "  -r    write COUNT pseudorandom bytes instead of writing 'A's\n"
    "  -t    show floodout runtime and byte rate when done\n"
    "  -h    show this help message\n"
    "  -v    show the program version, date, author and email address\n"
    "Phrase PH can include escape codes such as \"\\n\", \"\\r\", \"\\t\", \"\\\\\", \"\\x1f\", "
    "etc.\n"
    "Output is written in binary (not text) mode.\n"
    "Options -r|--random uses high quality pseudorandom bytes.\n"
    "COUNT must be between 1 and about 9 billion billions.\n";

// BUILD_AUTHOR and BUILD_EMAIL have to be macros for string literals, since they are joined to
// their neighbours by literal concatenation.
const std::string versionLine =
    "floodout v1.59 (2023-09-12) by " BUILD_AUTHOR " <" BUILD_EMAIL ">.\n";

// Puts count into the message unchanged, so the caller passes it with the digit grouping the
// program prints, such as "65,537". The text is plural, which is why the case for one letter
// spells out its own message.
std::string written(const std::string &count)
{
    return "floodout: " + count + " characters written.\n";
}

// Gives the complete standard error of a refused run. As check compares for equality, a case built
// with it also proves that no count line was printed.
std::string usageError(const std::string &message)
{
    return "floodout: " + message + "\n" + hint;
}

// Takes options by value, so setting argv0 changes a copy and the caller can reuse its own. The
// name is fixed because the expected messages begin with "floodout: ", a prefix that getopt's
// messages take from argv[0].
RunResult run(const std::vector<std::string> &args, RunOptions options = {})
{
    options.argv0 = "floodout";
    return runProgram(PROGRAM_PATH, args, options);
}

// Filled in by position, so the order of the members matters to the tables: out and err have the
// same type, and swapping them would still compile.
struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

// Uses EXPECT, not ASSERT, so a wrong output does not hide a wrong message or status, and the
// caller's loop goes on to its next case. The name tells the cases apart, as they all fail on the
// same lines.
void check(const Case &c, const RunOptions &options = {})
{
    RunResult r = run(c.args, options);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
}

TEST(Floodout, Letters)
{
    // The prefix of COUNT decides its base, and the message gives the value in decimal: 0x10 is
    // reported as 16 and 010 as 8.
    const Case cases[] = {
        {"five letters", {"5"}, "AAAAA", written("5"), 0},
        {"one letter, singular", {"1"}, "A", "floodout: 1 character written.\n", 0},
        {"hexadecimal", {"0x10"}, std::string(16, 'A'), written("16"), 0},
        {"octal", {"010"}, std::string(8, 'A'), written("8"), 0},
        {"leading blanks and a sign", {"  +3"}, "AAA", written("3"), 0},
        {"a full chunk and one byte", {"65537"}, std::string(65537, 'A'), written("65,537"), 0},
    };
    for (const auto &c : cases)
        check(c);
}

TEST(Floodout, Phrases)
{
    // The message counts bytes written, not repeats: x\ty decodes to three bytes, so three repeats
    // give 9, and 70,001 bytes twice give 140,002. The backslashes are doubled so that the
    // program, not the C++ compiler, decodes the escape. A decoded NUL cuts the phrase, so ab\0cd
    // adds two bytes per repeat.
    const Case cases[] = {
        {"repeats", {"-p", "ab", "3"}, "ababab", written("6"), 0},
        {"escape decoded", {"-p", "a\\n", "2"}, "a\na\n", written("4"), 0},
        {"decoded NUL ends the phrase", {"-p", "ab\\0cd", "2"}, "abab", written("4"), 0},
        {"long option, after the count",
         {"3", "--phrase", "x\\ty"},
         "x\tyx\tyx\ty",
         written("9"),
         0},
        {"later phrase wins", {"-p", "a", "-p", "bc", "2"}, "bcbc", written("4"), 0},
        {"phrase longer than a chunk",
         {"-p", std::string(70000, 'z') + "!", "2"},
         std::string(70000, 'z') + "!" + std::string(70000, 'z') + "!",
         written("140,002"),
         0},
        {"empty phrase",
         {"-p", "", "3"},
         "",
         usageError("Phrase PH is zero length: nothing to do."),
         1},
        {"phrase decoded to nothing, before the count is read",
         {"-p", "\\0", "junk"},
         "",
         usageError("Phrase PH is zero length: nothing to do."),
         1},
    };
    for (const auto &c : cases)
        check(c);
}

TEST(Floodout, UsageErrors)
{
    const std::string conflict = "Options -r/--random and -p/--phrase cannot be used together.";
    // Cases with two faults fix the order of the checks: too many operands, then the option
    // conflict, then a missing or bad COUNT. The largest COUNT is 2^63 - 1, so 9223372036854775808
    // is too large, while a number below the negative limit is reported as not greater than 0.
    // Negative numbers need "--" before them, or their minus sign would start an option.
    const Case cases[] = {
        {"no count", {}, "", usageError("COUNT is missing."), 1},
        {"only options", {"-t", "-r"}, "", usageError("COUNT is missing."), 1},
        {"three operands",
         {"1", "a", "b"},
         "",
         usageError("Exiting on error: Too many arguments."),
         1},
        {"too many comes before the conflict",
         {"-r", "-p", "a", "1", "a", "b"},
         "",
         usageError("Exiting on error: Too many arguments."),
         1},
        {"random then phrase, before the count",
         {"-r", "-p", "a", "x"},
         "",
         usageError(conflict),
         1},
        {"phrase then random, without a count",
         {"--phrase=a", "--random"},
         "",
         usageError(conflict),
         1},
        {"exponent", {"1e3"}, "", usageError("\"1e3\" is not a valid number for COUNT."), 1},
        {"trailing letters",
         {"12abc"},
         "",
         usageError("\"12abc\" is not a valid number for COUNT."),
         1},
        {"trailing blank", {"12 "}, "", usageError("\"12 \" is not a valid number for COUNT."), 1},
        {"empty count", {""}, "", usageError("\"\" is not a valid number for COUNT."), 1},
        {"zero", {"0"}, "", usageError("Value for COUNT must be greater than 0."), 1},
        {"negative", {"--", "-5"}, "", usageError("Value for COUNT must be greater than 0."), 1},
        {"one above the largest",
         {"9223372036854775808"},
         "",
         usageError("COUNT is too large (\"9223372036854775808\")."),
         1},
        {"far above the largest",
         {"0xffffffffffffffffff"},
         "",
         usageError("COUNT is too large (\"0xffffffffffffffffff\")."),
         1},
        {"one below the smallest",
         {"--", "-9223372036854775809"},
         "",
         usageError("Value for COUNT must be greater than 0."),
         1},
        {"unknown option", {"-x", "5"}, "", "floodout: invalid option -- 'x'\n" + hint, 1},
        {"unknown long option",
         {"--bogus", "5"},
         "",
         "floodout: unrecognized option '--bogus'\n" + hint,
         1},
        {"phrase without its argument",
         {"5", "-p"},
         "",
         "floodout: option requires an argument -- 'p'\n" + hint,
         1},
        {"no such directory",
         {"5", "no/such/file"},
         "",
         "floodout: Cannot open file \"no/such/file\" for writing: No such file or directory\n" +
             hint,
         1},
    };
    // Relative names are looked up from here, so the result for no/such/file does not depend on
    // the directory the tests are started from.
    ScratchDir dir;
    RunOptions options;
    options.cwd = dir.path;
    for (const auto &c : cases)
        check(c, options);
}

TEST(Floodout, HelpAndVersion)
{
    // Options take effect from left to right, and help or version ends the run at once. So -V
    // hides the conflict of -r and -p after it, and --help hides the unknown -x, while an empty
    // phrase or unknown option that comes first is reported instead.
    const Case cases[] = {
        {"-h", {"-h"}, helpText, "", 0},
        {"-H", {"-H"}, helpText, "", 0},
        {"--help with more after it", {"--help", "5", "-x"}, helpText, "", 0},
        {"abbreviated long option", {"--he"}, helpText, "", 0},
        {"-v", {"-v"}, versionLine, "", 0},
        {"-V", {"-V", "-r", "-p", "a"}, versionLine, "", 0},
        {"--version", {"--version", "1", "2", "3"}, versionLine, "", 0},
        {"an earlier fault wins",
         {"-p", "", "-h"},
         "",
         usageError("Phrase PH is zero length: nothing to do."),
         1},
        {"an earlier unknown option wins",
         {"-x", "-v"},
         "",
         "floodout: invalid option -- 'x'\n" + hint,
         1},
    };
    for (const auto &c : cases)
        check(c);
}

TEST(Floodout, OutputFiles)
{
    struct FileCase {
        const char *name;
        std::vector<std::string> args;
        std::string before; // the file's contents before the run, if any
        std::string contents;
        std::string err;
    };
    // In the last case \x41 is hexadecimal for A and \102 is octal for B, so two repeats make
    // ABAB, 4 bytes.
    const FileCase cases[] = {
        {"a million letters",
         {"1000000", "out"},
         "",
         std::string(1000000, 'A'),
         written("1,000,000")},
        {"an existing file is truncated", {"3", "out"}, "0123456789", "AAA", written("3")},
        {"phrase into a file", {"-p", "\\x41\\102", "2", "out"}, "", "ABAB", written("4")},
    };
    for (const auto &c : cases) {
        // A new directory for each case keeps the "out" of one case from being the existing file
        // of the next.
        ScratchDir dir;
        // An empty before means that no file is made, so the program has to create it. An existing
        // but empty file cannot be expressed in this table.
        if (!c.before.empty())
            writeFile(dir / "out", c.before);
        RunOptions options;
        options.cwd = dir.path;
        RunResult r = run(c.args, options);
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        // The whole file is compared, which is what shows the truncation: without it, AAA written
        // over 0123456789 would leave AAA3456789.
        EXPECT_EQ(readFile(dir / "out"), c.contents) << c.name;
    }
}

// Pseudorandom bytes go to pipes and files, never to a terminal.
TEST(Floodout, RandomBytes)
{
    // Holds a size in place of the expected output, because the bytes cannot be predicted.
    struct RandomCase {
        const char *name;
        std::vector<std::string> args;
        size_t size;
        std::string err;
    };
    const RandomCase cases[] = {
        {"ten bytes into a pipe", {"-r", "10"}, 10, written("10")},
        {"given twice acts as once", {"-r", "--random", "10"}, 10, written("10")},
        {"more than a chunk", {"-r", "200000"}, 200000, written("200,000")},
    };
    for (const auto &c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.out.size(), c.size) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }

    // Two runs differ, and a large run is not made of one repeated chunk.
    std::string first = run({"-r", "131072"}).out, second = run({"-r", "131072"}).out;
    EXPECT_NE(first, second);
    // 131,072 is twice 65,536, so these are the two halves of the output. They would be equal if
    // one chunk of random bytes were filled once and written twice.
    EXPECT_NE(first.substr(0, 65536), first.substr(65536));

    ScratchDir dir;
    RunOptions options;
    options.cwd = dir.path;
    RunResult r = run({"-r", "70000", "out"}, options);
    EXPECT_EQ(r.err, written("70,000"));
    EXPECT_EQ(readFile(dir / "out").size(), 70000u);
}

TEST(Floodout, TerminalOutput)
{
    RunOptions tty;
    tty.stdoutTty = true;
    const std::string refusal =
        usageError("Do no write random data to a terminal.  Use redirection or a pipeline.");
    // The expected output is empty: the refusal has to come before the first random byte is
    // written.
    check({"random refused", {"-r", "10"}, "", refusal, 1}, tty);
    check({"letters allowed", {"5"}, "AAAAA", written("5"), 0}, tty);
}

// Write errors are never reported as success: a full device ends with the
// write message when a chunk fails, or the close message when the bytes
// were still buffered, and status 1.
TEST(Floodout, WriteErrors)
{
    // Starts with the colon because the name of the output goes before it. It is the system's text
    // for ENOSPC, the error that writing to /dev/full gives.
    const std::string full = ": No space left on device\n";
    // Five bytes fit in the buffer, so the device is first written to on close; 100,000 bytes
    // exceed a chunk and fail earlier, with the other message. The largest count can be tested
    // only because the first failed write ends the run.
    const Case cases[] = {
        {"buffered bytes fail on close",
         {"5", "/dev/full"},
         "",
         "floodout: Error closing \"/dev/full\"" + full,
         1},
        {"a chunk fails",
         {"100000", "/dev/full"},
         "",
         "floodout: Error writing to \"/dev/full\"" + full,
         1},
        {"the largest count is accepted",
         {"9223372036854775807", "/dev/full"},
         "",
         "floodout: Error writing to \"/dev/full\"" + full,
         1},
        {"phrase",
         {"-p", "ab", "100000", "/dev/full"},
         "",
         "floodout: Error writing to \"/dev/full\"" + full,
         1},
        {"random",
         {"-r", "100000", "/dev/full"},
         "",
         "floodout: Error writing to \"/dev/full\"" + full,
         1},
    };
    for (const auto &c : cases)
        check(c);

    RunOptions toFull;
    toFull.stdoutPath = "/dev/full";
    check({"standard output", {"5"}, "", "floodout: Error closing \"standard output\"" + full, 1},
          toFull);
    check({"standard output, a chunk",
           {"-p", "abc", "100000"},
           "",
           "floodout: Error writing to \"standard output\"" + full,
           1},
          toFull);
    // Help normally ends with status 0, but here its text is still buffered until the close, and
    // the failure there has to turn the status into 1.
    check({"help text", {"-h"}, "", "floodout: Error closing \"standard output\"" + full, 1},
          toFull);
}

TEST(Floodout, TimingLine)
{
    struct TimeCase {
        const char *name;
        std::vector<std::string> args;
        size_t size;
        std::string countLine;
    };
    const TimeCase cases[] = {
        {"letters", {"-t", "1000000"}, 1000000, written("1,000,000")},
        {"long option, phrase", {"--time", "-p", "ab", "3"}, 6, written("6")},
    };
    // Interval, seconds with six places, and a rate when time has passed.
    const std::regex timeLine("'floodout' write time: ([0-9]+ nanoseconds|[0-9]+\\.[0-9]{2} "
                              "microseconds|[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}) "
                              "\\([0-9]+\\.[0-9]{6} seconds total\\)"
                              "(  [0-9]+\\.[0-9]{3} [kMGTP]?B/s)?\n");
    for (const auto &c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.out.size(), c.size) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        // ASSERT is needed here: if the message were shorter than the count line, the substr on
        // the next line would throw for a start beyond the end.
        ASSERT_EQ(r.err.substr(0, c.countLine.size()), c.countLine) << c.name;
        std::string rest = r.err.substr(c.countLine.size());
        // regex_match has to cover the whole rest, so text after the timing line fails too. A line
        // such as "'floodout' write time: 12.34 microseconds (0.000012 seconds total)" passes with
        // or without a rate after it.
        EXPECT_TRUE(std::regex_match(rest, timeLine)) << c.name << ": " << rest;
    }
}

} // namespace
