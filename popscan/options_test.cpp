// Tests of the option scanner, as tables of argument vectors.
#include "popscan/options.h"
#include "testing/optionScans.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Runs the scanner over tables of arguments and checks the characters returned, where the operands
// start and the messages. The table goes through scanOptions, which collects a whole scan; the two
// tests after it call scanOption directly to see single return values and the index left behind.
// The last test covers matchLongOption, which needs no scan state.
TEST(ScanOption, FollowsPosixRulesWithDashAsAnOption)
{
    // Expected values are the options, the first operand's index and the messages. Index 0 is the
    // program name, so a scan that finds no options ends at 1, even when there are no arguments.
    const struct {
        const char *name;
        std::vector<std::string> args;
        ScannedOptions expected;
    } cases[] = {
        {"no arguments", {"popscan"}, {"", 1, ""}},
        {"operands only", {"popscan", "a", "b"}, {"", 1, ""}},
        {"one option", {"popscan", "-V", "a"}, {"V", 2, ""}},
        {"separate options", {"popscan", "-V", "-h", "a"}, {"Vh", 3, ""}},
        {"grouped options", {"popscan", "-VVv"}, {"VVv", 2, ""}},
        {"no reordering after an operand", {"popscan", "a", "-V"}, {"", 1, ""}},
        {"double dash ends options and is dropped", {"popscan", "--", "-V"}, {"", 2, ""}},
        {"double dash after an option", {"popscan", "-V", "--", "--"}, {"V", 3, ""}},
        {"lone dash is an option", {"popscan", "-"}, {"-", 2, ""}},
        {"lone dash after an option", {"popscan", "-V", "-", "a"}, {"V-", 3, ""}},
        {"lone dash after an operand is an operand", {"popscan", "a", "-"}, {"", 1, ""}},
        {"lone dash after double dash is an operand", {"popscan", "--", "-"}, {"", 2, ""}},
        {"dash inside a group", {"popscan", "-V-V"}, {"V-V", 2, ""}},
        {"three dashes are a group of dashes", {"popscan", "---"}, {"--", 2, ""}},
        {"unknown option", {"popscan", "-x", "a"}, {"?", 2, "popscan: invalid option -- 'x'\n"}},
        {"unknown option inside a group",
         {"./popscan", "-VxH"},
         {"V?H", 2, "./popscan: invalid option -- 'x'\n"}},
        {"colon is never an option",
         {"popscan", "-:"},
         {"?", 2, "popscan: invalid option -- ':'\n"}},
        {"empty argument is an operand", {"popscan", "", "-V"}, {"", 1, ""}},
    };
    for (const auto &c : cases) {
        ScannedOptions got = scanOptions(c.args, "VhHv-");
        EXPECT_EQ(got.options, c.expected.options) << c.name;
        EXPECT_EQ(got.firstOperand, c.expected.firstOperand) << c.name;
        EXPECT_EQ(got.errors, c.expected.errors) << c.name;
    }
}

TEST(ScanOption, HighByteOptionIsNoEndOfOptions)
{
    // Named strings, because argv needs writable char pointers that stay valid over both calls.
    std::string prog = "prog", option = "-\xff", operand = "a";
    char *argv[] = {prog.data(), option.data(), operand.data(), nullptr};
    OptionScan scan;
    // The byte must come back as 255; as a signed char it would be -1 and look like the end of the
    // options.
    EXPECT_EQ(scanOption(&scan, 3, argv, "\xff", nullptr), 0xff);
    EXPECT_EQ(scanOption(&scan, 3, argv, "\xff", nullptr), -1);
    // The index moved past the option on the first call, and the -1 left it on "a".
    EXPECT_EQ(scan.index, 2);
}

TEST(ScanOption, LoneDashIsAnOperandWhenDashIsNoOption)
{
    std::string prog = "prog", dash = "-";
    char *argv[] = {prog.data(), dash.data(), nullptr};
    OptionScan scan;
    EXPECT_EQ(scanOption(&scan, 2, argv, "V", nullptr), -1);
    // The dash is not consumed: the index still points to it, so the caller finds it as the first
    // operand.
    EXPECT_EQ(scan.index, 1);
}

TEST(MatchLongOption, WholeNamesAndPrefixesThatFitOne)
{
    // "version" and "verbose" share "ver", so "--ver" and "--v" fit two names and give 0, while
    // one more letter, as in "--vers" or "--verb", decides.
    const LongOption options[] = {{"help", 'h'}, {"version", 'v'}, {"verbose", 'V'}};
    // "--helpx" and "--help=x" are longer than the name they begin with, so they are no prefix of
    // it; "---help" looks for a name "-help".
    const struct {
        const char *arg;
        int value;
    } cases[] = {
        {"--help", 'h'}, {"--h", 'h'}, {"--version", 'v'}, {"--vers", 'v'}, {"--verb", 'V'},
        {"--ver", 0},    {"--v", 0},   {"--", 0},          {"--helpx", 0},  {"--help=x", 0},
        {"-help", 0},    {"help", 0},  {"---help", 0},     {"--x", 0},      {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(matchLongOption(c.arg, options, std::size(options)), c.value) << c.arg;
}

} // namespace
