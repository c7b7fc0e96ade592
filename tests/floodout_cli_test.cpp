// Command-line tests of floodout: exact output, messages and exit status.
#include "tests/run.h"

#include "buildinfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace
{

const std::string hint = "\"floodout -h\" for help.\n";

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
    "COUNT must be between 1 and about 9 billion billions.\n"
    "More options:\n"
    "  -s, --sync   flush a file or block device to the device before the time\n"
    "               is taken, so that -t measures the device\n"
    "  --progress   show bytes written, percent, rate and time left on a terminal\n"
    "  --seed SEED  with -r, the same bytes for the same SEED on every machine:\n"
    "               AES-256-CTR test data, not for secrets\n";

const std::string versionLine =
    "floodout v1.59 (2023-09-12) by " BUILD_AUTHOR " <" BUILD_EMAIL ">.\n";

std::string written(const std::string &count)
{
    return "floodout: " + count + " characters written.\n";
}

std::string usageError(const std::string &message)
{
    return "floodout: " + message + "\n" + hint;
}

RunResult run(const std::vector<std::string> &args, RunOptions options = {})
{
    options.argv0 = "floodout";
    return runProgram(PROGRAM_PATH, args, options);
}

struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

void check(const Case &c, const RunOptions &options = {})
{
    RunResult r = run(c.args, options);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
}

TEST(FloodoutCli, Letters)
{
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

TEST(FloodoutCli, Phrases)
{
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

TEST(FloodoutCli, UsageErrors)
{
    const std::string conflict = "Options -r/--random and -p/--phrase cannot be used together.";
    const std::string seedAlone = "Option --seed can be used only with option -r/--random.";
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
        {"seed without its argument",
         {"5", "-r", "--seed"},
         "",
         "floodout: option '--seed' requires an argument\n" + hint,
         1},
        {"seed without -r, before the count", {"--seed", "x"}, "", usageError(seedAlone), 1},
        {"seed with a phrase", {"-p", "a", "--seed", "x", "5"}, "", usageError(seedAlone), 1},
        {"the conflict comes before the seed",
         {"-r", "-p", "a", "--seed", "x", "5"},
         "",
         usageError(conflict),
         1},
        {"no such directory",
         {"5", "no/such/file"},
         "",
         "floodout: Cannot open file \"no/such/file\" for writing: No such file or directory\n" +
             hint,
         1},
    };
    ScratchDir dir;
    RunOptions options;
    options.cwd = dir.path;
    for (const auto &c : cases)
        check(c, options);
}

TEST(FloodoutCli, HelpAndVersion)
{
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

TEST(FloodoutCli, OutputFiles)
{
    struct FileCase {
        const char *name;
        std::vector<std::string> args;
        std::string before; // the file's contents before the run, if any
        std::string contents;
        std::string err;
    };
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
        ScratchDir dir;
        if (!c.before.empty())
            writeFile(dir / "out", c.before);
        RunOptions options;
        options.cwd = dir.path;
        RunResult r = run(c.args, options);
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(readFile(dir / "out"), c.contents) << c.name;
    }
}

// Pseudorandom bytes go to pipes and files, never to a terminal.
TEST(FloodoutCli, RandomBytes)
{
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
    EXPECT_NE(first.substr(0, 65536), first.substr(65536));

    ScratchDir dir;
    RunOptions options;
    options.cwd = dir.path;
    RunResult r = run({"-r", "70000", "out"}, options);
    EXPECT_EQ(r.err, written("70,000"));
    EXPECT_EQ(readFile(dir / "out").size(), 70000u);
}

TEST(FloodoutCli, TerminalOutput)
{
    RunOptions tty;
    tty.stdoutTty = true;
    const std::string refusal =
        usageError("Do no write random data to a terminal.  Use redirection or a pipeline.");
    check({"random refused", {"-r", "10"}, "", refusal, 1}, tty);
    check({"letters allowed", {"5"}, "AAAAA", written("5"), 0}, tty);
}

// Write errors are never reported as success: a full device ends with the
// write message when a chunk fails, or the close message when the bytes
// were still buffered, and status 1.
TEST(FloodoutCli, WriteErrors)
{
    const std::string full = ": No space left on device\n";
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
    check({"help text", {"-h"}, "", "floodout: Error closing \"standard output\"" + full, 1},
          toFull);
}

// Interval, seconds with six places, and a rate when time has passed.
const std::regex timeLine("'floodout' write time: ([0-9]+ nanoseconds|[0-9]+\\.[0-9]{2} "
                          "microseconds|[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}) "
                          "\\(([0-9]+\\.[0-9]{6}) seconds total\\)"
                          "(  [0-9]+\\.[0-9]{3} [kMGTP]?B/s)?\n");

TEST(FloodoutCli, TimingLine)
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
    for (const auto &c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.out.size(), c.size) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        ASSERT_EQ(r.err.substr(0, c.countLine.size()), c.countLine) << c.name;
        std::string rest = r.err.substr(c.countLine.size());
        EXPECT_TRUE(std::regex_match(rest, timeLine)) << c.name << ": " << rest;
    }
}

// The flush of -s happens between the clock readings of -t: a preloaded
// fdatasync that takes 300 ms more shows in the seconds of the timing line.
// Pipes and character devices are not flushed.
TEST(FloodoutCli, SyncIsTimed)
{
    struct SyncCase {
        const char *name;
        std::vector<std::string> args;
        bool toFile;          // standard output redirected to the file out
        bool flushed;         // the slow flush is inside the time
        std::string contents; // of the file out, when there is one
        size_t piped = 0;     // bytes on standard output, when it is the pipe
    };
    const std::string letters(100000, 'A');
    const SyncCase cases[] = {
        {"to a named file", {"-t", "-s", "100000", "out"}, false, true, letters},
        {"long option, phrase", {"--sync", "-t", "-p", "A", "100000", "out"}, false, true, letters},
        {"to standard output on a file", {"-s", "-t", "100000"}, true, true, letters},
        {"without -s, no flush", {"-t", "100000", "out"}, false, false, letters},
        {"to a pipe", {"-t", "-s", "100000"}, false, false, "", 100000},
        {"to a character device", {"-t", "-s", "100000", "/dev/null"}, false, false, ""},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        RunOptions options;
        options.cwd = dir.path;
        options.env = {{"LD_PRELOAD", SYNC_SHIM}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
        if (c.toFile) {
            writeFile(dir / "out", "");
            options.stdoutPath = dir / "out";
        }
        RunResult r = run(c.args, options);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out.size(), c.piped) << c.name;
        if (!c.contents.empty()) {
            EXPECT_EQ(readFile(dir / "out"), c.contents) << c.name;
        }
        const std::string countLine = written("100,000");
        ASSERT_EQ(r.err.substr(0, countLine.size()), countLine) << c.name;
        std::smatch m;
        std::string rest = r.err.substr(countLine.size());
        ASSERT_TRUE(std::regex_match(rest, m, timeLine)) << c.name << ": " << rest;
        double seconds = std::stod(m[2]);
        if (c.flushed) {
            EXPECT_GE(seconds, 0.3) << c.name;
        } else {
            EXPECT_LT(seconds, 0.3) << c.name;
        }
    }
}

// A failed flush is a failed write; where nothing is flushed, nothing fails.
TEST(FloodoutCli, SyncFailure)
{
    const std::string failed = "floodout: Error writing to \"out\": Input/output error\n";
    const Case cases[] = {
        {"letters", {"-s", "5", "out"}, "", failed, 1},
        {"seeded, timed", {"-t", "-s", "-r", "--seed", "x", "70000", "out"}, "", failed, 1},
        {"phrase", {"--sync", "-p", "ab", "100000", "out"}, "", failed, 1},
        {"a pipe is not flushed", {"-s", "5"}, "AAAAA", written("5"), 0},
    };
    ScratchDir dir;
    RunOptions options;
    options.cwd = dir.path;
    options.env = {{"LD_PRELOAD", SYNC_SHIM},
                   {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                   {"SYNCSHIM_FAIL", "1"}};
    for (const auto &c : cases)
        check(c, options);
}

// Standard output through a pipe whose reader waits 0.7 s before it reads,
// so that the writing takes longer than half a second; floodout's status is
// the pipeline's.
RunOptions slowReader()
{
    RunOptions options;
    options.prefix = {"/bin/bash", "-c",
                      "set -o pipefail; \"$0\" \"$@\" | { sleep 0.7; cat >/dev/null; }"};
    return options;
}

// On a terminal the line is drawn in place and cleared again, so that what
// stays is the usual report; elsewhere, and on a short run, nothing is added.
TEST(FloodoutCli, Progress)
{
    const std::string drawn = "(\r[0-9,]+ bytes  [0-9]+\\.[0-9]%  [0-9]+\\.[0-9]{3} [kMGTP]?B/s  "
                              "[0-9]+:[0-9]{2}:[0-9]{2} left\x1b\\[K)+\r\x1b\\[K";
    struct ProgressCase {
        const char *name;
        std::vector<std::string> args;
        bool slow, tty;
        std::string report; // the usual standard error
        bool lineDrawn;     // the progress line before it
    };
    const std::string count = written("300,000");
    const ProgressCase cases[] = {
        {"letters", {"--progress", "300000"}, true, true, count, true},
        {"phrase", {"-p", "ab", "--progress", "150000"}, true, true, count, true},
        {"seeded", {"-r", "--seed", "s", "--progress", "300000"}, true, true, count, true},
        {"not a terminal", {"--progress", "300000"}, true, false, count, false},
        {"a short run", {"--progress", "5"}, false, true, written("5"), false},
        {"without the option", {"300000"}, true, true, count, false},
    };
    for (const auto &c : cases) {
        RunOptions options = c.slow ? slowReader() : RunOptions{};
        options.stderrTty = c.tty;
        RunResult r = run(c.args, options);
        EXPECT_EQ(r.status, 0) << c.name;
        if (c.lineDrawn) {
            EXPECT_TRUE(std::regex_match(r.err, std::regex(drawn + c.report)))
                << c.name << ": " << r.err;
        } else {
            EXPECT_EQ(r.err, c.report) << c.name;
        }
    }

    // With -t the timing line follows the report as usual.
    RunOptions options = slowReader();
    options.stderrTty = true;
    RunResult r = run({"--progress", "-t", "300000"}, options);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex(drawn))) << r.err;
    std::string rest = r.err.substr(static_cast<size_t>(m.position(0) + m.length(0)));
    ASSERT_EQ(rest.substr(0, count.size()), count);
    EXPECT_TRUE(std::regex_match(rest.substr(count.size()), timeLine)) << rest;
}

std::string hex(const std::string &bytes)
{
    std::string text;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

// The bytes of a seed are those of the command line
//   head -c N /dev/zero | openssl enc -aes-256-ctr
//       -K $(printf %s SEED | sha256sum | cut -c1-64) -iv 00000000000000000000000000000000
// from which these constants were taken.
TEST(FloodoutCli, SeededBytes)
{
    struct SeedCase {
        const char *name;
        std::vector<std::string> args;
        size_t size, at; // the run's size, and where 16 known bytes start
        const char *known;
    };
    const SeedCase cases[] = {
        {"empty seed", {"-r", "--seed", "", "16"}, 16, 0, "a3c5053a7ae49d74a0c305c1a55950d4"},
        {"seed a", {"--seed", "a", "-r", "16"}, 16, 0, "3ea02d42ae653a06bafc3a023e2e16bb"},
        {"the later seed wins",
         {"-r", "--seed", "b", "--seed=a", "16"},
         16,
         0,
         "3ea02d42ae653a06bafc3a023e2e16bb"},
        {"long options",
         {"--random", "--seed=floodout", "16"},
         16,
         0,
         "c319a3e08a0c8fd699f08cec6bca2434"},
        {"a blank is part of the seed",
         {"-r", "--seed", "floodout ", "16"},
         16,
         0,
         "f7ffab5918d8be025f38f283305b30dd"},
        {"across the first chunk boundary",
         {"-r", "--seed", "floodout", "131080"},
         131080,
         65528,
         "530f8f81e0ddb62a120ff12e482b2c52"},
        {"the last bytes, past two chunks",
         {"-r", "--seed", "floodout", "131080"},
         131080,
         131064,
         "2db74db631b5ca237058c5d2c48b257b"},
    };
    for (const auto &c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, written(c.size == 16 ? "16" : "131,080")) << c.name;
        ASSERT_EQ(r.out.size(), c.size) << c.name;
        EXPECT_EQ(hex(r.out.substr(c.at, 16)), c.known) << c.name;
    }

    // A run into a file gives the same bytes as one into a pipe; a shorter
    // run gives the start of them; another seed gives others.
    ScratchDir dir;
    RunOptions options;
    options.cwd = dir.path;
    ASSERT_EQ(run({"-r", "--seed", "same", "200000", "out"}, options).status, 0);
    std::string piped = run({"-r", "--seed", "same", "200000"}).out;
    EXPECT_EQ(readFile(dir / "out"), piped);
    EXPECT_EQ(run({"-r", "--seed", "same", "70001"}).out, piped.substr(0, 70001));
    EXPECT_NE(run({"-r", "--seed", "other", "200000"}).out, piped);
}

} // namespace
