// Command-line tests of spacefold as a filter.
#include "tests/run.h"
#include "tests/spacefold_help.h"

#include "buildinfo.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace
{

// Runs the built program on small command lines and compares its output, messages, exit status and
// resulting files with exact expected text. Every test but VersionBanner lists its runs in a table
// and passes each entry to check, which hands it on to checkCli; VersionBanner calls runProgram
// itself, because part of its output differs from build to build. Expected messages are put
// together from shared pieces: the error's own line first, then help in the cases where the usage
// text has to follow. A reworded message or help text therefore has to change here too, and shows
// up in many cases at once.
const std::string badN = "spacefold: Incorrect or missing value for option -n.  Tab spacing must "
                         "be 1 or\ngreater.\n";

// The refusal of a name like those of an in-place run's own files.
std::string ownName(const std::string &name)
{
    // The name is quoted just as the command line gave it, directory included, as in
    // "d/replFile123456". The help text is not part of the result: the cases that use it append
    // help themselves.
    return "spacefold: \"" + name +
           "\": a temporary file or list of an in-place run: run spacefold --recover to put its "
           "files back\n";
}

// SPACEFOLD_SPACING is unset unless a case sets it.
void check(const CliCase &c)
{
    // The expected texts count on the default spacing of 4, so a SPACEFOLD_SPACING inherited from
    // the shell of whoever runs the tests must not reach the program. With 8 in the environment,
    // eight leading spaces would give one tab where the default gives two.
    checkCli(PROGRAM_PATH, c, {.env = noSpacing});
}

// The order of the checks is tested as much as their wording. "-x -v" ends in the error for -x,
// three operands are refused before the missing -i of -p is noticed, and "-V -p" complains of -p
// although -V comes first. Moving a check in the program can break these cases even if each
// message stays the same.
TEST(SpacefoldCli, OptionsAndUsageErrors)
{
    // Eight spaces tell the two spacings apart: at 8 they fold into one tab, at the default 4 into
    // two. An expected "\tx" thus proves that the value given with -n was used, and not merely
    // that the option was accepted.
    const std::string tabs = "        x\n";
    // Without -i at most two operands make sense, an input and an output, so the third one brings
    // this refusal. The cases append help to it, whereas the messages about -p and -V without -i
    // stand alone.
    const std::string tooMany =
        "spacefold: Too many files given.  You must use option -i to convert files in-place.\n";
    // Designated initialisers must follow the order in which CliCase declares its members, so a
    // new entry has to keep the order used here. For -n, leading digits count and the rest is
    // ignored: "8x" is 8, while "0x" is 0 and is refused. A refused value is final, so "-n 0x -n
    // 8" fails, but a valid one can still be replaced, so "-n 2 -n 8" folds at 8. "-2" after -n is
    // taken as its value, not as another option, and 99999999999 is refused because it does not
    // fit in an int.
    const CliCase cases[] = {
        {.name = "-h", .args = {"-h"}, .out = help},
        {.name = "-H", .args = {"-H"}, .out = help},
        {.name = "--help", .args = {"--help"}, .out = help},
        {.name = "long name prefix", .args = {"--he"}, .out = help},
        {.name = "invalid option",
         .args = {"-x"},
         .err = "spacefold: invalid option -- 'x'\n" + help,
         .status = 1},
        {.name = "invalid option before -v",
         .args = {"-x", "-v"},
         .err = "spacefold: invalid option -- 'x'\n" + help,
         .status = 1},
        {.name = "ambiguous prefix",
         .args = {"--ver"},
         .err = "spacefold: option '--ver' is ambiguous; possibilities: '--verbose' '--version'\n" +
                help,
         .status = 1},
        {.name = "-n without value",
         .args = {"-n"},
         .err = "spacefold: option requires an argument -- 'n'\n" + help,
         .status = 1},
        {.name = "-n 8", .args = {"-n", "8"}, .streams = {.in = tabs}, .out = "\tx\n"},
        {.name = "-n8", .args = {"-n8"}, .streams = {.in = tabs}, .out = "\tx\n"},
        {.name = "--tab-size 8",
         .args = {"--tab-size", "8"},
         .streams = {.in = tabs},
         .out = "\tx\n"},
        {.name = "--tab-size=8", .args = {"--tab-size=8"}, .streams = {.in = tabs}, .out = "\tx\n"},
        {.name = "8x reads as 8", .args = {"-n", "8x"}, .streams = {.in = tabs}, .out = "\tx\n"},
        {.name = "a bad -n is refused before a later one",
         .args = {"-n", "0x", "-n", "8"},
         .streams = {.in = tabs},
         .err = badN + help,
         .status = 1},
        {.name = "later -n replaces",
         .args = {"-n", "2", "-n", "8"},
         .streams = {.in = tabs},
         .out = "\tx\n"},
        {.name = "-n 0", .args = {"-n", "0"}, .err = badN + help, .status = 1},
        {.name = "-n -2", .args = {"-n", "-2"}, .err = badN + help, .status = 1},
        {.name = "-n x", .args = {"-n", "x"}, .err = badN + help, .status = 1},
        {.name = "-n beyond int", .args = {"-n", "99999999999"}, .err = badN + help, .status = 1},
        {.name = "three operands", .args = {"a", "b", "c"}, .err = tooMany + help, .status = 1},
        {.name = "-i without operands",
         .args = {"-i"},
         .err = "spacefold: You must provide one or more file name(s) with option -i "
                "(--in-place).\n" +
                help,
         .status = 1},
        {.name = "-p without -i",
         .args = {"-p"},
         .err = "spacefold: option -p can be used only with option -i.\n",
         .status = 1},
        {.name = "-V without -i",
         .args = {"--verbose"},
         .err = "spacefold: option -V can be used only with option -i.\n",
         .status = 1},
        {.name = "-p and -V without -i",
         .args = {"-V", "-p"},
         .err = "spacefold: option -p can be used only with option -i.\n",
         .status = 1},
        {.name = "too many files before -p",
         .args = {"-p", "a", "b", "c"},
         .err = tooMany + help,
         .status = 1},
        // Errors among the options are told once the mode is known; the
        // first one is the one told, and -h or -v after it changes nothing.
        {.name = "of two unknown options, the first is told",
         .args = {"-x", "-y"},
         .err = "spacefold: invalid option -- 'x'\n" + help,
         .status = 1},
        {.name = "a bad -n before an unknown option is told alone",
         .args = {"-n", "0", "-x"},
         .err = badN + help,
         .status = 1},
        {.name = "a bad -n before -h", .args = {"-n", "0", "-h"}, .err = badN + help, .status = 1},
    };
    for (const auto &c : cases)
        check(c);
}

// The banner is checked in two parts: the fixed head is compared exactly, and the compile time,
// which changes with the build, is only matched against a pattern.
TEST(SpacefoldCli, VersionBanner)
{
    // "--vers" is enough for --version, while the shorter "--ver" would also fit --verbose and is
    // refused as ambiguous in the test above. The last two lists put an unknown option and three
    // operands after -v: both would be errors by themselves, but the version request comes first
    // and wins.
    for (auto args : std::vector<std::vector<std::string>>{
             {"-v"}, {"--version"}, {"--vers"}, {"-v", "-x"}, {"-v", "a", "b", "c"}}) {
        RunResult r = runProgram(PROGRAM_PATH, args);
        // BUILD_AUTHOR and BUILD_EMAIL have to be string literals, since they are joined to their
        // neighbours by literal concatenation. The version and its date are written out here, so a
        // release that changes them must change this line as well.
        std::string head =
            "spacefold version 2.18 (2018-09-20)\nby " BUILD_AUTHOR " <" BUILD_EMAIL ">,\n";
        EXPECT_EQ(r.out.substr(0, head.size()), head) << args[0];
        // substr throws when its start lies beyond the end of the string. The std::min keeps a
        // banner shorter than the head from ending the test with an exception; the remainder is
        // then empty, and the pattern below reports the failure.
        std::string compiled = r.out.substr(std::min(head.size(), r.out.size()));
        // regex_match has to cover the whole remainder, so text after the final newline fails as
        // surely as a malformed date. Day and hour need two digits each: "Compiled Sep 05 2018 at
        // 09:07:00 UTC." fits, "Sep 5" does not.
        EXPECT_TRUE(
            std::regex_match(compiled, std::regex("Compiled [A-Z][a-z][a-z] [0-9]{2} [0-9]{4} at "
                                                  "[0-9]{2}:[0-9]{2}:[0-9]{2} UTC\\.\n")))
            << compiled;
        // This matters most for "-v -x" and "-v a b c": an empty error stream shows that what
        // follows -v is not even reported, beyond leaving the status at 0.
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// Help, version, converted text and the -V lines that cannot be written
// are failures: at the close when all was buffered, at a write otherwise.
TEST(SpacefoldCli, StandardOutputOnAFullDeviceFails)
{
    // Linux's /dev/full opens normally and fails each write with ENOSPC. Output small enough to
    // stay in the buffer therefore meets the error only when the stream is flushed at the close,
    // which is why the message speaks of closing.
    const std::string full =
        "spacefold: Error closing output file \"<standard output>\": No space left on device\n";
    // The last entry sends 1 MiB, too much to be held back until the close, so a write fails first
    // and the message is a different one. In the -i -V entry the file still counts as converted,
    // and the summary comes before the error, yet the status is 1 because the verbose lines were
    // lost.
    const CliCase cases[] = {
        {.name = "-v",
         .args = {"-v"},
         .streams = {.outPath = "/dev/full"},
         .err = full,
         .status = 1},
        {.name = "-h",
         .args = {"-h"},
         .streams = {.outPath = "/dev/full"},
         .err = full,
         .status = 1},
        {.name = "-i -V",
         .args = {"-i", "-V", "f.txt"},
         .before = {{"f.txt", "a   b\n"}},
         .streams = {.outPath = "/dev/full"},
         .err = "1 file was converted.\n" + full,
         .status = 1},
        {.name = "converted text, buffered",
         .streams = {.in = "a   b\n", .outPath = "/dev/full"},
         .err = full,
         .status = 1},
        {.name = "converted text, a write",
         .streams = {.in = std::string(1 << 20, 'x'), .outPath = "/dev/full"},
         .err = "spacefold: Error while writing to \"<standard output>\": No space left on "
                "device\n",
         .status = 1},
    };
    for (const auto &c : cases)
        check(c);
}

// The variable supplies the spacing only when -n does not: with "-n 8" on the command line even
// the unusable value "x" goes unmentioned. Without -n, a bad value ends the run with status 1
// before any text is converted.
TEST(SpacefoldCli, SpacingFromTheEnvironment)
{
    const std::string tabs = "        x\n";
    // The message shows the number that was read, not the text of the variable. "-n4" does not
    // start with a number and reads as 0, so it shares this message with a plain "0", whereas "-3"
    // is a number and is shown as -3. Unlike the -n message, this one ends with a blank line
    // before the help.
    const std::string bad0 = "spacefold: Cannot set tab spacing to 0.  It must be a whole number, "
                             "1 or greater.\n\n";
    // Each entry that converts uses the same eight spaces, so the number of tabs gives away the
    // spacing in force: two tabs for 4, one for 8.
    const CliCase cases[] = {
        {.name = "unset: 4", .streams = {.in = tabs}, .out = "\t\tx\n"},
        {.name = "empty: 4",
         .env = {{"SPACEFOLD_SPACING", ""}},
         .streams = {.in = tabs},
         .out = "\t\tx\n"},
        {.name = "8", .env = {{"SPACEFOLD_SPACING", "8"}}, .streams = {.in = tabs}, .out = "\tx\n"},
        {.name = "0 refused",
         .env = {{"SPACEFOLD_SPACING", "0"}},
         .streams = {.in = tabs},
         .err = bad0 + help,
         .status = 1},
        {.name = "-n4 refused",
         .env = {{"SPACEFOLD_SPACING", "-n4"}},
         .streams = {.in = tabs},
         .err = bad0 + help,
         .status = 1},
        {.name = "negative value shown",
         .env = {{"SPACEFOLD_SPACING", "-3"}},
         .streams = {.in = tabs},
         .err = "spacefold: Cannot set tab spacing to -3.  It must be a whole number, 1 or "
                "greater.\n\n" +
                help,
         .status = 1},
        {.name = "-n wins over a bad value",
         .args = {"-n", "8"},
         .env = {{"SPACEFOLD_SPACING", "x"}},
         .streams = {.in = tabs},
         .out = "\tx\n"},
    };
    for (const auto &c : cases)
        check(c);
}

// The cases name files to be set up before the run, what they must hold after it, and names that
// must not exist. Listing the input again among the files expected afterwards is what proves that
// a run, refused or not, left it untouched.
TEST(SpacefoldCli, StreamsAndFiles)
{
    // The input, which no run changes.
    const ScratchFile source = {"in.txt", "int main()\n{\n        return 0;\n}\n"};
    // The eight spaces before "return" reach column 8, which at the default spacing of 4 is two
    // tabs. The single spaces in "int main" and "return 0" stay spaces.
    const std::string converted = "int main()\n{\n\t\treturn 0;\n}\n";
    const ScratchFile tab = {"tab.txt", "a  b\n\tc\n"};
    // The text stops right after an opening quote, with no space before it, because that is how
    // the program prints it. Each case adds the input's name, the closing quote and the blank line
    // before help; standard input is named "<standard input>".
    const std::string tabStop =
        "spacefold: Exiting: A TAB character was encountered while reading\"";
    // Files large enough to be converted on two threads, where the machine
    // has a second core; the tab lies far past the first pieces.
    std::string lines, linesConverted;
    // The loop makes 500000 lines of 6 bytes, 3,000,000 bytes in all, and the converted text
    // alongside it, 4 bytes a line or 2,000,000 bytes. Building the expectation separately keeps
    // it independent of the program under test.
    for (int i = 0; i < 500000; i++) {
        lines += "a   b\n";
        // The three spaces fill columns 1 to 3 and "b" stands at column 4, a tab stop, so one tab
        // replaces them.
        linesConverted += "a\tb\n";
    }
    const ScratchFile big = {"big.txt", lines + lines};
    // The tab sits at offset 3,000,003, with as much text again behind it. An output that is kept
    // must hold the converted first half plus "c" and nothing more: the two spaces before the tab
    // are still pending when the run stops, and text after the tab must not appear even if another
    // thread has already converted it.
    const ScratchFile bigTab = {"bigtab.txt", lines + "c  \td\n" + lines};
    // Only an output this run created is removed after a tab; others keep
    // what was converted before it.
    const CliCase cases[] = {
        {.name = "a large file to a file",
         .args = {"big.txt", "out.txt"},
         .before = {big},
         .after = {big, {"out.txt", linesConverted + linesConverted}}},
        {.name = "a large file as standard input",
         .before = {big},
         .streams = {.inPath = "big.txt"},
         .out = linesConverted + linesConverted},
        {.name = "a tab deep in a large file: a named output is removed",
         .args = {"bigtab.txt", "gone.txt"},
         .before = {bigTab},
         .err = tabStop + "bigtab.txt\".\n\n" + help,
         .status = 1,
         .absent = {"gone.txt"}},
        {.name = "a tab deep in a large file: what came before it is written",
         .args = {"bigtab.txt", "kept.txt"},
         .before = {bigTab, {"kept.txt", "old\n"}},
         .err = tabStop + "bigtab.txt\".\n\n" + help,
         .status = 1,
         .after = {{"kept.txt", linesConverted + "c"}}},
        {.name = "standard input to standard output",
         .streams = {.in = "a   b\n"},
         .out = "a\tb\n"},
        {.name = "one file to standard output",
         .args = {"in.txt"},
         .before = {source},
         .out = converted,
         .after = {source}},
        {.name = "file to file",
         .args = {"in.txt", "out.txt"},
         .before = {source},
         .after = {source, {"out.txt", converted}}},
        {.name = "- as input", .args = {"-"}, .streams = {.in = "a   b\n"}, .out = "a\tb\n"},
        {.name = "- as input and output",
         .args = {"-", "-"},
         .streams = {.in = "a   b\n"},
         .out = "a\tb\n"},
        {.name = "- as input, a file as output",
         .args = {"-", "out.txt"},
         .streams = {.in = source.contents},
         .after = {{"out.txt", converted}}},
        {.name = "- as output", .args = {"in.txt", "-"}, .before = {source}, .out = converted},
        {.name = "./- is a file named -",
         .args = {"./-", "-"},
         .before = {{"-", "a   b\n"}},
         .out = "a\tb\n"},
        {.name = "./- as output makes a file named -",
         .args = {"in.txt", "./-"},
         .before = {source},
         .after = {{"-", converted}}},
        {.name = "tab on - keeps what came before on -",
         .args = {"-", "-"},
         .streams = {.in = "a   b\nc  \td"},
         .out = "a\tb\nc",
         .err = tabStop + "<standard input>\".\n\n" + help,
         .status = 1},
        {.name = "tab on standard input keeps what came before",
         .streams = {.in = "a   b\nc  \td"},
         .out = "a\tb\nc",
         .err = tabStop + "<standard input>\".\n\n" + help,
         .status = 1},
        {.name = "tab in a named file to a named output",
         .args = {"tab.txt", "gone.txt"},
         .before = {tab},
         .err = tabStop + "tab.txt\".\n\n" + help,
         .status = 1,
         .absent = {"gone.txt"}},
        {.name = "tab with an output that existed: it stays",
         .args = {"tab.txt", "kept.txt"},
         .before = {tab, {"kept.txt", "old\n"}},
         .err = tabStop + "tab.txt\".\n\n" + help,
         .status = 1,
         .after = {{"kept.txt", "a  b\n"}}},
        {.name = "tab with a link as output: link and target stay",
         .args = {"tab.txt", "link.txt"},
         .before = {tab, {"target.txt", "old\n"}, symbolicLink("link.txt", "target.txt")},
         .err = tabStop + "tab.txt\".\n\n" + help,
         .status = 1,
         .after = {symbolicLink("link.txt", "target.txt"), {"target.txt", "a  b\n"}}},
        {.name = "missing input",
         .args = {"nope"},
         .err = "spacefold: Cannot open \"nope\" for input: No such file or directory\n" + help,
         .status = 1},
        {.name = "output in a missing directory",
         .args = {"in.txt", "no/out"},
         .before = {source},
         .err = "spacefold: Cannot open \"no/out\" for output: No such file or directory\n" + help,
         .status = 1,
         .after = {source}},
        {.name = "directory as input",
         .args = {"."},
         .err = "spacefold: Error while reading from \".\": Is a directory\n",
         .status = 1},
        {.name = "full device as output",
         .args = {"in.txt", "/dev/full"},
         .before = {source},
         .err = "spacefold: Error closing output file \"/dev/full\": No space left on device\n",
         .status = 1,
         .after = {source}},
        {.name = "input named as its own output",
         .args = {"in.txt", "./in.txt"},
         .before = {source},
         .err = "spacefold: \"in.txt\" and \"./in.txt\" are the same file; use option -i to "
                "convert it in place\n" +
                help,
         .status = 1,
         .after = {source}},
        // Writing where it reads would feed the output back in until the
        // disk is full.
        {.name = "standard output is the input",
         .args = {"in.txt"},
         .before = {source},
         .streams = {.outPath = "in.txt"},
         .err = "spacefold: \"in.txt\" and \"<standard output>\" are the same file; use option "
                "-i to convert it in place\n" +
                help,
         .status = 1,
         .after = {source}},
        // The lists and temporary files of in-place runs are refused before
        // anything is opened.
        {.name = "a list of an in-place run as input",
         .args = {"replList123456"},
         .before = {{"replList123456", "a   b\n"}},
         .err = ownName("replList123456") + help,
         .status = 1,
         .after = {{"replList123456", "a   b\n"}}},
        {.name = "a temporary file as output is not made",
         .args = {"in.txt", "replFileAbc123"},
         .before = {source},
         .err = ownName("replFileAbc123") + help,
         .status = 1,
         .absent = {"replFile*"}},
        {.name = "a temporary file in another directory as output is not emptied",
         .args = {"-", "d/replFile123456"},
         .before = {directory("d"), {"d/replFile123456", "kept\n"}},
         .streams = {.in = "a   b\n"},
         .err = ownName("d/replFile123456") + help,
         .status = 1,
         .after = {{"d/replFile123456", "kept\n"}}},
        {.name = "standard input and output are one file",
         .before = {source},
         .streams = {.inPath = "in.txt", .outPath = "in.txt"},
         .err = "spacefold: \"<standard input>\" and \"<standard output>\" are the same file; use "
                "option -i to convert it in place\n" +
                help,
         .status = 1,
         .after = {source}},
    };
    for (const auto &c : cases)
        check(c);
}

// The notice is expected on standard error, so the converted text on standard output stays exact
// even when someone types the input. It depends on the input being a terminal, whether that is
// read by default or named as "-".
TEST(SpacefoldCli, KeyboardInputNotice)
{
    // The pipe entry is the counterpart: the same kind of input without a terminal must give no
    // notice, or every use in a pipeline would print one.
    const CliCase cases[] = {
        {.name = "a terminal: the notice",
         .streams = {.in = "a   b\n        c\n", .inTty = true},
         .out = "a\tb\n\t\tc\n",
         .err = "spacefold: Waiting for keyboard input...\n"},
        {.name = "a terminal named -: the notice",
         .args = {"-"},
         .streams = {.in = "a   b\n", .inTty = true},
         .out = "a\tb\n",
         .err = "spacefold: Waiting for keyboard input...\n"},
        {.name = "a pipe: none", .streams = {.in = "a   b\n"}, .out = "a\tb\n"},
    };
    for (const auto &c : cases)
        check(c);
}

} // namespace

// Indentation only, and tabs taken as tab stops, in the stream form.
TEST(SpacefoldCli, LeadingAndTabs)
{
    // Columns count from 0, with stops every 4 unless -n says otherwise. In "ab  \tc       d" the
    // two spaces reach column 4 and become a tab, the tab that was there leads on to 8, and the
    // seven spaces after "c" end at 16, giving two more tabs. In "abc \tx" at spacing 8 the space
    // at column 3 is dropped, since the tab reaches column 8 without it; at spacing 4 that space
    // ends on a stop, and dropping it would move "x" from column 8 to 4. An unclosed quote
    // protects only its own line: the next one is folded again.
    const CliCase cases[] = {
        {.name = "indentation only: the later run stays",
         .args = {"-l"},
         .streams = {.in = "        x =     1;\n"},
         .out = "\t\tx =     1;\n"},
        {.name = "indentation ends at a quote",
         .args = {"--leading"},
         .streams = {.in = "    \"    a\"\n"},
         .out = "\t\"    a\"\n"},
        {.name = "indentation only still stops at a tab",
         .args = {"-l"},
         .streams = {.in = "    a\tb\n"},
         .out = "\ta",
         .err = "spacefold: Exiting: A TAB character was encountered while reading\"<standard "
                "input>\".\n\n" +
                help,
         .status = 1},
        {.name = "a tab kept, and columns counted after it",
         .args = {"-T"},
         .streams = {.in = "ab  \tc       d\n"},
         .out = "ab\t\tc\t\td\n"},
        {.name = "a space short of a stop before a tab: dropped",
         .args = {"-T", "-n", "8"},
         .streams = {.in = "abc \tx\n"},
         .out = "abc\tx\n"},
        {.name = "a single space at a stop before a tab: kept",
         .args = {"-T"},
         .streams = {.in = "abc \tx\n"},
         .out = "abc \tx\n"},
        {.name = "tabs and spaces kept after a quote",
         .args = {"--tabs"},
         .streams = {.in = "'a \t    b\n    c\n"},
         .out = "'a \t    b\n\tc\n"},
        {.name = "tabs at spacing 1: the text as it is",
         .args = {"-T", "-n", "1"},
         .streams = {.in = "a  \t  b\n"},
         .out = "a  \t  b\n"},
        {.name = "indentation of tabs and spaces, with tabs",
         .args = {"-l", "-T"},
         .streams = {.in = "\t    x  =  1;\n"},
         .out = "\t\tx  =  1;\n"},
    };
    for (const auto &c : cases)
        check(c);
}
