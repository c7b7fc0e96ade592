// Command-line tests of popscan: exact standard output, standard error and
// exit status for each command line.
#include "tests/run.h"

#include "buildinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{

// Expected on standard output when help is asked for and also after an unknown option, where only
// the complaint goes to standard error. After a refused terminal the same text goes to standard
// error, as part of refusal.
const std::string help = "popscan Counts the zero bits and one bits in 'file' or redirected\n"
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
                         "Output format: ZeroBitsCount OneBitsCount Ratio CharacterCount filename\n"
                         "Long forms: --help for -h, --version for -v.\n"
                         "--plain: the same columns without digit grouping, separated by tabs,\n"
                         "with \\n, \\t and \\\\ in names, one line per file.\n";
const std::string version = "popscan v2.51 (2021-04-28) by " BUILD_AUTHOR " <" BUILD_EMAIL ">.\n";
// The columns are 16, 16, 14 and 16 characters wide, blanks included, and the report lines below
// are padded to match. Changing a width means changing the literal rows throughout the tests.
const std::string heading =
    "ZeroBitsCount   OneBitsCount    Zeroes/Ones   CharacterCount  FileName\n";
// Built from help, which therefore has to be defined above it: objects at namespace scope in one
// source file are initialized in the order of their definitions.
const std::string refusal =
    "popscan: Cannot read from a terminal.  Use redirection instead.\n" + help;

// The report lines of the fixture's files.
const std::string abc = "14              10              1.4           3               abc\n";
// The letter a is 0x61, with three one bits and five zero bits, so 1,000 of them give 3,000 and
// 5,000. The ratio 5/3 shows the ten significant digits that are printed.
const std::string big = "5,000           3,000           1.666666667   1,000           big\n";
// The letters a, b and c are 0x61, 0x62 and 0x63, with 3 + 3 + 4 = 10 one bits. The other 14 of
// the 24 bits are zeros, and 14 / 10 is 1.4.
const std::string stdinAbc =
    "14              10              1.4           3               <stdin>\n";
// With no bits at all the ratio would be 0 / 0, which is printed as a word. This is also the line
// for standard input that an earlier operand has read to its end.
const std::string stdinEmpty =
    "0               0               undefined     0               <stdin>\n";

// Every case runs among these files.
const Files fixture = {
    {"abc", "abc"},
    {"empty", ""},
    {"big", std::string(1000, 'a')},
    {"zeros", std::string(4, '\0')},
    {"ones", "\xff\xff"},
    {"long", std::string(32769, '\xff')},
    {"with blank", "abc"},
    {"tab\tname", "abc"},
    {"-V", "a"},
    {"x\\", "abc"},
    {"new\nline", "abc"},
    {"back\\slash", "abc"},
    directory("dir1"),
    directory("dir2"),
};

// Takes both arguments by value because it changes them: the tables are const, and each case gets
// its own copy of the fixture. A caller passes base only to set something more, as the socket test
// does with its directory.
void check(CliCase c, RunOptions base = {})
{
    // The fixture goes in front, so files that a case lists itself come after the shared ones.
    c.before.insert(c.before.begin(), fixture.begin(), fixture.end());
    // The expected messages begin with "popscan: ", and getopt takes that prefix from argv[0], so
    // the name must not vary with the path of the program.
    base.argv0 = "popscan";
    checkCli(PROGRAM_PATH, c, base);
}

TEST(PopscanCli, OptionsAndOperands)
{
    // Options are read only up to the first operand or "--"; after that, -V and --version are file
    // names. A lone dash follows the same split: among the options it asks for help, among the
    // operands it is standard input. The total appears for two or more operands, and its ratio
    // comes from the summed bits, not from the ratios above it: 14 + 5,000 zeros over 10 + 3,000
    // ones is 5,014 / 3,010 = 1.665780731.
    const CliCase cases[] = {
        {.name = "no operand reads standard input", .streams = {.in = "abc"}, .out = stdinAbc},
        {.name = "heading, two files and the total",
         .args = {"-V", "abc", "big"},
         .out = heading + abc + big + "\n" +
                "5,014           3,010           1.665780731   1,003           TOTAL\n"},
        {.name = "heading once for repeated -V, no total for one file",
         .args = {"-V", "-V", "abc"},
         .out = heading + abc},
        {.name = "grouped -VV", .args = {"-VV", "abc"}, .out = heading + abc},
        {.name = "version after -V", .args = {"-V", "-v", "abc"}, .out = version},
        {.name = "version before -V", .args = {"-v", "-V"}, .out = version},
        {.name = "-h", .args = {"-h", "abc"}, .out = help},
        {.name = "-H", .args = {"-H"}, .out = help},
        {.name = "--help", .args = {"--help", "abc"}, .out = help},
        {.name = "--help after -V", .args = {"-V", "--help"}, .out = help},
        {.name = "a prefix of --help", .args = {"--he"}, .out = help},
        {.name = "--version", .args = {"--version", "abc"}, .out = version},
        {.name = "--version after -V", .args = {"-V", "--version"}, .out = version},
        {.name = "a prefix of --version", .args = {"--v"}, .out = version},
        {.name = "another long name asks for help", .args = {"--verbose"}, .out = help},
        {.name = "--version after an operand is a file",
         .args = {"abc", "--version"},
         .out = abc,
         .err = "popscan: \"--version\": Cannot get file information: No such file or directory\n"
                "popscan: 1 file had errors.\n",
         .status = 1},
        {.name = "lone dash as the first argument",
         .args = {"-"},
         .streams = {.in = "abc"},
         .out = help},
        {.name = "lone dash after an option",
         .args = {"-V", "-", "abc"},
         .streams = {.in = "abc"},
         .out = help},
        {.name = "dash inside a group", .args = {"-V-"}, .out = help},
        {.name = "unknown option",
         .args = {"-x", "abc"},
         .out = help,
         .err = "popscan: invalid option -- 'x'\n"},
        {.name = "unknown option in a group after -V",
         .args = {"-Vx", "abc"},
         .out = help,
         .err = "popscan: invalid option -- 'x'\n"},
        {.name = "lone dash among operands is standard input",
         .args = {"abc", "-"},
         .streams = {.in = "abc"},
         .out = abc + stdinAbc + "\n" +
                "28              20              1.4           6               TOTAL\n"},
        {.name = "standard input named twice counts what is left",
         .args = {"--", "-", "-"},
         .streams = {.in = "abc"},
         .out = stdinAbc + stdinEmpty + "\n" +
                "14              10              1.4           3               TOTAL\n"},
        {.name = "option after an operand is a file",
         .args = {"abc", "-V"},
         .out = abc + "5               3               1.666666667   1               -V\n" + "\n" +
                "19              13              1.461538462   4               TOTAL\n"},
        {.name = "double dash ends the options",
         .args = {"--", "-V"},
         .out = "5               3               1.666666667   1               -V\n"},
    };
    for (const auto &c : cases)
        check(c);
}

TEST(PopscanCli, ReportLines)
{
    // Ratios without one bits are words: infinity when there are zero bits, undefined when there
    // are none. The long file has 32,769 bytes of eight one bits, 262,152 in all, and abc after it
    // must still show 14 and 10. In that total, 14 / 262,162 takes 15 characters, more than its
    // column of 14, so two blanks follow it and the last columns move right by three. Directories
    // add nothing to the sums, but two operands still bring the empty line and a total of zeros.
    const CliCase cases[] = {
        {.name = "empty, all zero and all one bytes",
         .args = {"empty", "zeros", "ones"},
         .out = "0               0               undefined     0               empty\n"
                "32              0               infinity      4               zeros\n"
                "0               16              0             2               ones\n"
                "\n"
                "32              16              2             6               TOTAL\n"},
        {.name = "a blank in the name is quoted, a tab is not",
         .args = {"with blank", "tab\tname"},
         .out = "14              10              1.4           3               \"with blank\"\n"
                "14              10              1.4           3               tab\tname\n"
                "\n"
                "28              20              1.4           6               TOTAL\n"},
        {.name = "a short file after a longer one shows only its own bits; a wide ratio pushes on",
         .args = {"long", "abc"},
         .out = "0               262,152         0             32,769          long\n" + abc +
                "\n" + "14              262,162         5.340209489e-05  32,772          TOTAL\n"},
        {.name = "a device that is not a terminal is counted",
         .args = {"/dev/null"},
         .out = "0               0               undefined     0               /dev/null\n"},
        {.name = "directories are reported, not counted, and are no failure",
         .args = {"dir1", "dir2"},
         .out = "\n0               0               undefined     0               TOTAL\n",
         .err = "popscan: \"dir1\": directory\npopscan: \"dir2\": directory\n"},
    };
    for (const auto &c : cases)
        check(c);
}

// --plain: the same fields without digit grouping, one tab between them,
// every row one line; and the table's escape of a newline in a name.
TEST(PopscanCli, PlainRowsAndEscapedNames)
{
    // Escaping keeps a row at one line and five fields: a raw tab in a name would add a field, and
    // a raw newline would split the row. The backslash is doubled so that a name containing \n as
    // two characters differs from one with a real newline. In the first total, 5,000 + 0 + 32 + 0
    // zeros over 3,000 + 262,152 + 0 + 0 ones is 5032 / 265152, printed without commas.
    const CliCase cases[] = {
        {.name = "plain heading, rows and total, no empty line before it",
         .args = {"--plain", "-V", "big", "long", "zeros", "empty"},
         .out = "ZeroBitsCount\tOneBitsCount\tZeroes/Ones\tCharacterCount\tFileName\n"
                "5000\t3000\t1.666666667\t1000\tbig\n"
                "0\t262152\t0\t32769\tlong\n"
                "32\t0\tinfinity\t4\tzeros\n"
                "0\t0\tundefined\t0\tempty\n"
                "5032\t265152\t0.01897779387\t33773\tTOTAL\n"},
        {.name = "plain names: newline, tab and backslash escaped, a blank not quoted",
         .args = {"--plain", "new\nline", "tab\tname", "back\\slash", "with blank"},
         .out = "14\t10\t1.4\t3\tnew\\nline\n"
                "14\t10\t1.4\t3\ttab\\tname\n"
                "14\t10\t1.4\t3\tback\\\\slash\n"
                "14\t10\t1.4\t3\twith blank\n"
                "56\t40\t1.4\t12\tTOTAL\n"},
        {.name = "plain standard input, a prefix of the option, after -V",
         .args = {"-V", "--pl"},
         .streams = {.in = "abc"},
         .out = "ZeroBitsCount\tOneBitsCount\tZeroes/Ones\tCharacterCount\tFileName\n"
                "14\t10\t1.4\t3\t<stdin>\n"},
        {.name = "the table escapes a newline only",
         .args = {"new\nline", "tab\tname", "back\\slash"},
         .out = "14              10              1.4           3               new\\nline\n"
                "14              10              1.4           3               tab\tname\n"
                "14              10              1.4           3               back\\slash\n"
                "\n"
                "42              30              1.4           9               TOTAL\n"},
        {.name = "--plain after an operand is a file",
         .args = {"abc", "--plain"},
         .out = abc,
         .err = "popscan: \"--plain\": Cannot get file information: No such file or directory\n"
                "popscan: 1 file had errors.\n",
         .status = 1},
        {.name = "no option letter",
         .args = {"-P"},
         .out = help,
         .err = "popscan: invalid option -- 'P'\n"},
    };
    for (const auto &c : cases)
        check(c);
}

TEST(PopscanCli, FailuresAndRefusals)
{
    // Shared by two cases. The file name is part of the text, so the line for missing2 has to be
    // written out separately.
    const std::string missing =
        "popscan: \"missing\": Cannot get file information: No such file or directory\n";
    // Two kinds of failure are kept apart. A file that is missing or has a refused name is
    // counted, the run goes on to the next operand, and a closing line gives the number of such
    // files in place of the total. A terminal or a read error ends the run at once: big, the third
    // operand, gets no line, and neither the total nor the closing line appears. Lines already
    // reported for earlier operands stay. The read error comes from opening a directory as
    // standard input, which works until the first read.
    const CliCase cases[] = {
        {.name = "two missing files",
         .args = {"missing", "missing2"},
         .err = missing +
                "popscan: \"missing2\": Cannot get file information: No such file or directory\n"
                "popscan: 2 files had errors.\n",
         .status = 1},
        {.name = "a missing file between two good ones: no total",
         .args = {"abc", "missing", "big"},
         .out = abc + big,
         .err = missing + "popscan: 1 file had errors.\n",
         .status = 1},
        {.name = "empty name",
         .args = {""},
         .err = "popscan: \"\": Cannot get file information: No such file or directory\n"
                "popscan: 1 file had errors.\n",
         .status = 1},
        {.name = "a name ending in a backslash is refused though the file exists",
         .args = {"x\\", "abc"},
         .out = abc,
         .err = "popscan: \"x\\\": Name must not end in '\\'\npopscan: 1 file had errors.\n",
         .status = 1},
        {.name = "standard input from a terminal, after the heading",
         .args = {"-V"},
         .streams = {.inTty = true},
         .out = heading,
         .err = refusal,
         .status = 1},
        {.name = "terminal as the second operand: the first is reported, the third never counted",
         .args = {"abc", "-", "big"},
         .streams = {.in = "abc\n", .inTty = true},
         .out = abc,
         .err = refusal,
         .status = 1},
        {.name = "a named terminal device",
         .args = {"/dev/stdin", "abc"},
         .streams = {.inTty = true},
         .err = refusal,
         .status = 1},
        {.name = "a read error ends the run before that input's line",
         .args = {"abc", "-", "big"},
         .streams = {.inPath = "dir1"},
         .out = abc,
         .err = "popscan: Error while reading \"<stdin>\": Is a directory\n",
         .status = 1},
    };
    for (const auto &c : cases)
        check(c);
}

TEST(PopscanCli, FileThatCannotBeOpened)
{
    // A socket: its status can be read, but it cannot be opened, even by root.
    ScratchDir dir;
    // The braces set the whole structure to zero, which supplies the NUL after the path: the copy
    // below writes only the characters of the name.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = dir / "sock";
    // Equality counts as too long, because one byte of sun_path has to stay free for the
    // terminating NUL. The length depends on where scratch directories are made, so the test is
    // skipped, not failed.
    if (path.size() >= sizeof address.sun_path)
        GTEST_SKIP() << "the scratch directory's path is too long for a socket name";
    path.copy(address.sun_path, path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Binding is what creates the file sock in the directory. Without it the program would report
    // a missing file instead of one that cannot be opened.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Closing the descriptor does not remove the name, so the socket file is still there when the
    // program runs.
    close(fd);

    // The program has to start in dir, where the socket was bound, to find it as sock. The operand
    // after it shows that a failed open is counted like a missing file: abc is still reported, and
    // there is no total.
    check({.name = "socket",
           .args = {"sock", "abc"},
           .out = abc,
           .err = "popscan: Cannot open file \"sock\" for reading: No such device or address\n"
                  "popscan: 1 file had errors.\n",
           .status = 1},
          {.cwd = dir.path});
}

TEST(PopscanCli, OutputThatCannotBeWrittenIsAFailure)
{
    const std::string failed = "popscan: Error while writing \"<stdout>\"\n";
    // Such short output can stay in the buffer until the end of the run, so the failure may show
    // only when it is flushed; a program that ignored that result would end with status 0. Help
    // and version are held to the same rule as a report. For -x the complaint about the option
    // comes first, and the status is 1 only because the help could not be written.
    const CliCase cases[] = {
        {.name = "abc",
         .args = {"abc"},
         .streams = {.outPath = "/dev/full"},
         .err = failed,
         .status = 1},
        {.name = "-v",
         .args = {"-v"},
         .streams = {.outPath = "/dev/full"},
         .err = failed,
         .status = 1},
        {.name = "-h",
         .args = {"-h"},
         .streams = {.outPath = "/dev/full"},
         .err = failed,
         .status = 1},
        {.name = "-x",
         .args = {"-x"},
         .streams = {.outPath = "/dev/full"},
         .err = "popscan: invalid option -- 'x'\n" + failed,
         .status = 1},
    };
    for (const auto &c : cases)
        check(c);
}

} // namespace
