// Command-line tests of popscan: exact standard output, standard error and
// exit status for each command line.
#include "tests/run.h"

#include "buildinfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{

const std::string help =
    "popscan Counts the zero bits and one bits in 'file' or redirected\n"
    "standard input.\n"
    "Usage:\n"
    "    popscan [-V] [file ...]\n"
    "    popscan -h\n"
    "    popscan -v\n"
    "    myprog | popscan [-V]\n"
    "Options:\n"
    "    -V (Verbose) show column headings\n"
    "    -h show this help message\n"
    "    -v show the program version information\n"
    "Output format: ZeroBitsCount OneBitsCount Ratio CharacterCount filename\n";
const std::string version = "popscan v2.51 (2021-04-28) by " BUILD_AUTHOR " <" BUILD_EMAIL ">.\n";
const std::string heading =
    "ZeroBitsCount   OneBitsCount    Zeroes/Ones   CharacterCount  FileName\n";
const std::string refusal =
    "popscan: Cannot read from a terminal.  Use redirection instead.\n" + help;

// The report lines of the fixture's files.
const std::string abc = "14              10              1.4           3               abc\n";
const std::string big = "5,000           3,000           1.666666667   1,000           big\n";
const std::string stdinAbc =
    "14              10              1.4           3               <stdin>\n";
const std::string stdinEmpty =
    "0               0               undefined     0               <stdin>\n";

enum class Input { pipe, terminal, directory };

class PopscanCli : public testing::Test
{
  protected:
    ScratchDir dir;

    void SetUp() override
    {
        writeFile(dir / "abc", "abc");
        writeFile(dir / "empty", "");
        writeFile(dir / "big", std::string(1000, 'a'));
        writeFile(dir / "zeros", std::string(4, '\0'));
        writeFile(dir / "ones", "\xff\xff");
        writeFile(dir / "long", std::string(32769, '\xff'));
        writeFile(dir / "with blank", "abc");
        writeFile(dir / "tab\tname", "abc");
        writeFile(dir / "-V", "a");
        writeFile(dir / "x\\", "abc");
        std::filesystem::create_directory(dir / "dir1");
        std::filesystem::create_directory(dir / "dir2");
    }

    RunResult run(const std::vector<std::string> &args, const std::string &input = "",
                  Input kind = Input::pipe)
    {
        RunOptions options;
        options.cwd = dir.path;
        options.argv0 = "popscan";
        options.input = input;
        options.stdinTty = kind == Input::terminal;
        if (kind == Input::directory)
            options.stdinPath = dir / "dir1";
        return runProgram(PROGRAM_PATH, args, options);
    }
};

struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string input;
    Input kind;
    std::string out, err;
    int status;
};

void check(const Case &c, const RunResult &r)
{
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
}

TEST_F(PopscanCli, OptionsAndOperands)
{
    const Case cases[] = {
        {"no operand reads standard input", {}, "abc", Input::pipe, stdinAbc, "", 0},
        {"heading, two files and the total",
         {"-V", "abc", "big"},
         "",
         Input::pipe,
         heading + abc + big + "\n" +
             "5,014           3,010           1.665780731   1,003           TOTAL\n",
         "",
         0},
        {"heading once for repeated -V, no total for one file",
         {"-V", "-V", "abc"},
         "",
         Input::pipe,
         heading + abc,
         "",
         0},
        {"grouped -VV", {"-VV", "abc"}, "", Input::pipe, heading + abc, "", 0},
        {"version after -V", {"-V", "-v", "abc"}, "", Input::pipe, version, "", 0},
        {"version before -V", {"-v", "-V"}, "", Input::pipe, version, "", 0},
        {"-h", {"-h", "abc"}, "", Input::pipe, help, "", 0},
        {"-H", {"-H"}, "", Input::pipe, help, "", 0},
        {"lone dash as the first argument", {"-"}, "abc", Input::pipe, help, "", 0},
        {"lone dash after an option", {"-V", "-", "abc"}, "abc", Input::pipe, help, "", 0},
        {"dash inside a group", {"-V-"}, "", Input::pipe, help, "", 0},
        {"unknown option",
         {"-x", "abc"},
         "",
         Input::pipe,
         help,
         "popscan: invalid option -- 'x'\n",
         0},
        {"unknown option in a group after -V",
         {"-Vx", "abc"},
         "",
         Input::pipe,
         help,
         "popscan: invalid option -- 'x'\n",
         0},
        {"lone dash among operands is standard input",
         {"abc", "-"},
         "abc",
         Input::pipe,
         abc + stdinAbc + "\n" +
             "28              20              1.4           6               TOTAL\n",
         "",
         0},
        {"standard input named twice counts what is left",
         {"--", "-", "-"},
         "abc",
         Input::pipe,
         stdinAbc + stdinEmpty + "\n" +
             "14              10              1.4           3               TOTAL\n",
         "",
         0},
        {"option after an operand is a file",
         {"abc", "-V"},
         "",
         Input::pipe,
         abc + "5               3               1.666666667   1               -V\n" + "\n" +
             "19              13              1.461538462   4               TOTAL\n",
         "",
         0},
        {"double dash ends the options",
         {"--", "-V"},
         "",
         Input::pipe,
         "5               3               1.666666667   1               -V\n",
         "",
         0},
    };
    for (const auto &c : cases)
        check(c, run(c.args, c.input, c.kind));
}

TEST_F(PopscanCli, ReportLines)
{
    const Case cases[] = {
        {"empty, all zero and all one bytes",
         {"empty", "zeros", "ones"},
         "",
         Input::pipe,
         "0               0               undefined     0               empty\n"
         "32              0               infinity      4               zeros\n"
         "0               16              0             2               ones\n"
         "\n"
         "32              16              2             6               TOTAL\n",
         "",
         0},
        {"a blank in the name is quoted, a tab is not",
         {"with blank", "tab\tname"},
         "",
         Input::pipe,
         "14              10              1.4           3               \"with blank\"\n"
         "14              10              1.4           3               tab\tname\n"
         "\n"
         "28              20              1.4           6               TOTAL\n",
         "",
         0},
        {"a short file after a longer one shows only its own bits; a wide ratio pushes on",
         {"long", "abc"},
         "",
         Input::pipe,
         "0               262,152         0             32,769          long\n" + abc + "\n" +
             "14              262,162         5.340209489e-05  32,772          TOTAL\n",
         "",
         0},
        {"a device that is not a terminal is counted",
         {"/dev/null"},
         "",
         Input::pipe,
         "0               0               undefined     0               /dev/null\n",
         "",
         0},
        {"directories are reported, not counted, and are no failure",
         {"dir1", "dir2"},
         "",
         Input::pipe,
         "\n0               0               undefined     0               TOTAL\n",
         "popscan: \"dir1\": directory\npopscan: \"dir2\": directory\n",
         0},
    };
    for (const auto &c : cases)
        check(c, run(c.args, c.input, c.kind));
}

TEST_F(PopscanCli, FailuresAndRefusals)
{
    const std::string missing =
        "popscan: \"missing\": Cannot get file information: No such file or directory\n";
    const Case cases[] = {
        {"two missing files",
         {"missing", "missing2"},
         "",
         Input::pipe,
         "",
         missing + "popscan: \"missing2\": Cannot get file information: No such file or directory\n"
                   "popscan: 2 files had errors.\n",
         1},
        {"a missing file between two good ones: no total",
         {"abc", "missing", "big"},
         "",
         Input::pipe,
         abc + big,
         missing + "popscan: 1 file had errors.\n",
         1},
        {"empty name",
         {""},
         "",
         Input::pipe,
         "",
         "popscan: \"\": Cannot get file information: No such file or directory\n"
         "popscan: 1 file had errors.\n",
         1},
        {"a name ending in a backslash is refused though the file exists",
         {"x\\", "abc"},
         "",
         Input::pipe,
         abc,
         "popscan: \"x\\\": Name must not end in '\\'\npopscan: 1 file had errors.\n",
         1},
        {"standard input from a terminal, after the heading",
         {"-V"},
         "",
         Input::terminal,
         heading,
         refusal,
         1},
        {"terminal as the second operand: the first is reported, the third never counted",
         {"abc", "-", "big"},
         "abc\n",
         Input::terminal,
         abc,
         refusal,
         1},
        {"a named terminal device", {"/dev/stdin", "abc"}, "", Input::terminal, "", refusal, 1},
        {"a read error ends the run before that input's line",
         {"abc", "-", "big"},
         "",
         Input::directory,
         abc,
         "popscan: Error while reading \"<stdin>\": Is a directory\n",
         1},
    };
    for (const auto &c : cases)
        check(c, run(c.args, c.input, c.kind));
}

TEST_F(PopscanCli, FileThatCannotBeOpened)
{
    // A socket: its status can be read, but it cannot be opened, even by root.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = dir / "sock";
    if (path.size() >= sizeof address.sun_path)
        GTEST_SKIP() << "the scratch directory's path is too long for a socket name";
    path.copy(address.sun_path, path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    close(fd);

    RunResult r = run({"sock", "abc"});
    EXPECT_EQ(r.out, abc);
    EXPECT_EQ(r.err, "popscan: Cannot open file \"sock\" for reading: No such device or address\n"
                     "popscan: 1 file had errors.\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(PopscanCli, OutputThatCannotBeWrittenIsAFailure)
{
    const std::string failed = "popscan: Error while writing \"<stdout>\"\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"abc"}, failed},
        {{"-v"}, failed},
        {{"-h"}, failed},
        {{"-x"}, "popscan: invalid option -- 'x'\n" + failed},
    };
    for (const auto &c : cases) {
        RunOptions options;
        options.cwd = dir.path;
        options.stdoutPath = "/dev/full";
        RunResult r = runProgram(PROGRAM_PATH, c.args, options);
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.status, 1) << c.args[0];
    }
}

} // namespace
