// Command-line tests of spacefold as a filter.
#include "tests/run.h"
#include "tests/spacefold_help.h"

#include "buildinfo.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace
{

const std::string badN = "spacefold: Incorrect or missing value for option -n.  Tab spacing must "
                         "be 1 or\ngreater.\n";

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string input;
    Env env;
    std::string out;
    std::string err;
    int status;
};

void check(const Case &c, const RunOptions &base = {})
{
    RunOptions options = base;
    options.input = c.input;
    // Later entries win: the variable is unset unless the case sets it.
    options.env = {{"SPACEFOLD_SPACING", std::nullopt}};
    options.env.insert(options.env.end(), c.env.begin(), c.env.end());
    RunResult r = runProgram(PROGRAM_PATH, c.args, options);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
}

TEST(SpacefoldCli, OptionsAndUsageErrors)
{
    const std::string tabs = "        x\n";
    const Case cases[] = {
        {"-h", {"-h"}, "", {}, help, "", 0},
        {"-H", {"-H"}, "", {}, help, "", 0},
        {"--help", {"--help"}, "", {}, help, "", 0},
        {"long name prefix", {"--he"}, "", {}, help, "", 0},
        {"invalid option", {"-x"}, "", {}, "", "spacefold: invalid option -- 'x'\n" + help, 1},
        {"invalid option before -v",
         {"-x", "-v"},
         "",
         {},
         "",
         "spacefold: invalid option -- 'x'\n" + help,
         1},
        {"ambiguous prefix",
         {"--ver"},
         "",
         {},
         "",
         "spacefold: option '--ver' is ambiguous; possibilities: '--verbose' '--version'\n" + help,
         1},
        {"-n without value",
         {"-n"},
         "",
         {},
         "",
         "spacefold: option requires an argument -- 'n'\n" + help,
         1},
        {"-n 8", {"-n", "8"}, tabs, {}, "\tx\n", "", 0},
        {"-n8", {"-n8"}, tabs, {}, "\tx\n", "", 0},
        {"--tab-size 8", {"--tab-size", "8"}, tabs, {}, "\tx\n", "", 0},
        {"--tab-size=8", {"--tab-size=8"}, tabs, {}, "\tx\n", "", 0},
        {"8x reads as 8", {"-n", "8x"}, tabs, {}, "\tx\n", "", 0},
        {"a bad -n is refused before a later one",
         {"-n", "0x", "-n", "8"},
         tabs,
         {},
         "",
         badN + help,
         1},
        {"later -n replaces", {"-n", "2", "-n", "8"}, tabs, {}, "\tx\n", "", 0},
        {"-n 0", {"-n", "0"}, "", {}, "", badN + help, 1},
        {"-n -2", {"-n", "-2"}, "", {}, "", badN + help, 1},
        {"-n x", {"-n", "x"}, "", {}, "", badN + help, 1},
        {"-n beyond int", {"-n", "99999999999"}, "", {}, "", badN + help, 1},
        {"three operands",
         {"a", "b", "c"},
         "",
         {},
         "",
         "spacefold: Too many files given.  You must use option -i to convert files in-place.\n" +
             help,
         1},
        {"-i without operands",
         {"-i"},
         "",
         {},
         "",
         "spacefold: You must provide one or more file name(s) with option -i (--in-place).\n" +
             help,
         1},
        {"-p without -i",
         {"-p"},
         "",
         {},
         "",
         "spacefold: option -p can be used only with option -i.\n",
         1},
        {"-V without -i",
         {"--verbose"},
         "",
         {},
         "",
         "spacefold: option -V can be used only with option -i.\n",
         1},
        {"-p and -V without -i",
         {"-V", "-p"},
         "",
         {},
         "",
         "spacefold: option -p can be used only with option -i.\n",
         1},
        {"too many files before -p",
         {"-p", "a", "b", "c"},
         "",
         {},
         "",
         "spacefold: Too many files given.  You must use option -i to convert files in-place.\n" +
             help,
         1},
    };
    for (const auto &c : cases)
        check(c);
}

TEST(SpacefoldCli, VersionBanner)
{
    for (auto args : std::vector<std::vector<std::string>>{
             {"-v"}, {"--version"}, {"--vers"}, {"-v", "-x"}, {"-v", "a", "b", "c"}}) {
        RunResult r = runProgram(PROGRAM_PATH, args);
        std::string head =
            "spacefold version 2.18 (2018-09-20)\nby " BUILD_AUTHOR " <" BUILD_EMAIL ">,\n";
        EXPECT_EQ(r.out.substr(0, head.size()), head) << args[0];
        std::string compiled = r.out.substr(std::min(head.size(), r.out.size()));
        EXPECT_TRUE(
            std::regex_match(compiled, std::regex("Compiled [A-Z][a-z][a-z] [0-9]{2} [0-9]{4} at "
                                                  "[0-9]{2}:[0-9]{2}:[0-9]{2} " BUILD_TZ "\\.\n")))
            << compiled;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// Help, version and the -V lines that cannot be written are failures.
TEST(SpacefoldCli, StandardOutputOnAFullDeviceFails)
{
    ScratchDir dir;
    writeFile(dir / "f.txt", "a   b\n");
    const std::string full =
        "spacefold: Error closing output file \"<standard output>\": No space left on device\n";
    const Case cases[] = {
        {"-v", {"-v"}, "", {}, "", full, 1},
        {"-h", {"-h"}, "", {}, "", full, 1},
        {"-i -V", {"-i", "-V", "f.txt"}, "", {}, "", "1 file was converted.\n" + full, 1},
    };
    for (const auto &c : cases) {
        RunOptions options;
        options.cwd = dir.path;
        options.stdoutPath = "/dev/full";
        check(c, options);
    }
}

TEST(SpacefoldCli, SpacingFromTheEnvironment)
{
    const std::string tabs = "        x\n";
    const std::string bad0 = "spacefold: Cannot set tab spacing to 0.  It must be a whole number, "
                             "1 or greater.\n\n";
    const Case cases[] = {
        {"unset: 4", {}, tabs, {}, "\t\tx\n", "", 0},
        {"empty: 4", {}, tabs, {{"SPACEFOLD_SPACING", ""}}, "\t\tx\n", "", 0},
        {"8", {}, tabs, {{"SPACEFOLD_SPACING", "8"}}, "\tx\n", "", 0},
        {"0 refused", {}, tabs, {{"SPACEFOLD_SPACING", "0"}}, "", bad0 + help, 1},
        {"-n4 refused", {}, tabs, {{"SPACEFOLD_SPACING", "-n4"}}, "", bad0 + help, 1},
        {"negative value shown",
         {},
         tabs,
         {{"SPACEFOLD_SPACING", "-3"}},
         "",
         "spacefold: Cannot set tab spacing to -3.  It must be a whole number, 1 or greater.\n\n" +
             help,
         1},
        {"-n wins over a bad value",
         {"-n", "8"},
         tabs,
         {{"SPACEFOLD_SPACING", "x"}},
         "\tx\n",
         "",
         0},
    };
    for (const auto &c : cases)
        check(c);
}

TEST(SpacefoldCli, StreamsAndFiles)
{
    ScratchDir dir;
    writeFile(dir / "in.txt", "int main()\n{\n        return 0;\n}\n");
    writeFile(dir / "tab.txt", "a  b\n\tc\n");
    writeFile(dir / "kept.txt", "old\n");
    writeFile(dir / "target.txt", "old\n");
    ASSERT_EQ(symlink("target.txt", (dir / "link.txt").c_str()), 0);
    const std::string converted = "int main()\n{\n\t\treturn 0;\n}\n";
    const std::string tabStop =
        "spacefold: Exiting: A TAB character was encountered while reading\"";
    const Case cases[] = {
        {"standard input to standard output", {}, "a   b\n", {}, "a\tb\n", "", 0},
        {"one file to standard output", {"in.txt"}, "", {}, converted, "", 0},
        {"file to file", {"in.txt", "out.txt"}, "", {}, "", "", 0},
        {"tab on standard input keeps what came before",
         {},
         "a   b\nc  \td",
         {},
         "a\tb\nc",
         tabStop + "<standard input>\".\n\n" + help,
         1},
        {"tab in a named file to a named output",
         {"tab.txt", "gone.txt"},
         "",
         {},
         "",
         tabStop + "tab.txt\".\n\n" + help,
         1},
        {"tab with an output that existed: it stays",
         {"tab.txt", "kept.txt"},
         "",
         {},
         "",
         tabStop + "tab.txt\".\n\n" + help,
         1},
        {"tab with a link as output: link and target stay",
         {"tab.txt", "link.txt"},
         "",
         {},
         "",
         tabStop + "tab.txt\".\n\n" + help,
         1},
        {"missing input",
         {"nope"},
         "",
         {},
         "",
         "spacefold: Cannot open \"nope\" for input: No such file or directory\n" + help,
         1},
        {"output in a missing directory",
         {"in.txt", "no/out"},
         "",
         {},
         "",
         "spacefold: Cannot open \"no/out\" for output: No such file or directory\n" + help,
         1},
        {"directory as input",
         {"."},
         "",
         {},
         "",
         "spacefold: Error while reading from \".\": Is a directory\n",
         1},
        {"full device as output",
         {"in.txt", "/dev/full"},
         "",
         {},
         "",
         "spacefold: Error closing output file \"/dev/full\": No space left on device\n",
         1},
        {"input named as its own output",
         {"in.txt", "./in.txt"},
         "",
         {},
         "",
         "spacefold: \"in.txt\" and \"./in.txt\" are the same file; use option -i to convert it "
         "in place\n" +
             help,
         1},
    };
    for (const auto &c : cases) {
        RunOptions options;
        options.cwd = dir.path;
        check(c, options);
    }
    EXPECT_EQ(readFile(dir / "out.txt"), converted);
    // Only an output this run created is removed after a tab; others keep
    // what was converted before it.
    EXPECT_FALSE(fileExists(dir / "gone.txt"));
    EXPECT_EQ(readFile(dir / "kept.txt"), "a  b\n");
    struct stat link;
    EXPECT_TRUE(lstat((dir / "link.txt").c_str(), &link) == 0 && S_ISLNK(link.st_mode));
    EXPECT_EQ(readFile(dir / "target.txt"), "a  b\n");
    EXPECT_EQ(readFile(dir / "in.txt"), "int main()\n{\n        return 0;\n}\n");
}

TEST(SpacefoldCli, FullStandardOutput)
{
    RunOptions options;
    options.input = "a   b\n";
    options.stdoutPath = "/dev/full";
    RunResult r = runProgram(PROGRAM_PATH, {}, options);
    EXPECT_EQ(r.err, "spacefold: Error closing output file \"<standard output>\": No space left on "
                     "device\n");
    EXPECT_EQ(r.status, 1);

    options.input = std::string(1 << 20, 'x');
    r = runProgram(PROGRAM_PATH, {}, options);
    EXPECT_EQ(r.err,
              "spacefold: Error while writing to \"<standard output>\": No space left on device\n");
    EXPECT_EQ(r.status, 1);
}

TEST(SpacefoldCli, KeyboardInputNotice)
{
    RunOptions terminal;
    terminal.stdinTty = true;
    terminal.input = "a   b\n        c\n";
    RunResult r = runProgram(PROGRAM_PATH, {}, terminal);
    EXPECT_EQ(r.out, "a\tb\n\t\tc\n");
    EXPECT_EQ(r.err, "spacefold: Waiting for keyboard input...\n");
    EXPECT_EQ(r.status, 0);

    RunOptions pipe;
    pipe.input = "a   b\n";
    r = runProgram(PROGRAM_PATH, {}, pipe);
    EXPECT_EQ(r.out, "a\tb\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
