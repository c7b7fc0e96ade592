// Command-line tests of floodout: exact output, messages and exit status.
#include "tests/run.h"

#include "buildinfo.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace
{

// The last line of a usage error. usageError puts it after its message, and the rows for faults in
// the options themselves, such as "invalid option -- 'x'", append it directly. It ends with a
// newline, so nothing may follow it but more whole lines.
const std::string hint = "\"floodout -h\" for help.\n";

// Compared character by character with what -h prints, so a change to the help has to be made here
// as well. Backslashes and quotes are escaped for C++: "\\n" here is the two characters \n on the
// screen. The literal that ends in "\\x1f\", " has no newline, so "etc." continues the same
// printed line.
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
    "               (--verify and --direct show it there unasked); elsewhere, a\n"
    "               plain line every ten seconds\n"
    "  --seed SEED  with -r, the same bytes for the same SEED on every machine:\n"
    "               AES-256-CTR test data, not for secrets\n"
    "  --verify     read COUNT bytes back from filename or standard input, past\n"
    "               the page cache, and compare them with what the same options\n"
    "               write; with -r, --seed is needed\n"
    "  --direct     write to a file or block device past the page cache\n"
    "  --offset START  write or verify from byte START of the data up to COUNT:\n"
    "               the bytes an unbroken run has there, so a run cut short goes on\n"
    "  --rate-log FILE  log each region's offset, bytes, seconds and MB/s, tab-\n"
    "               separated, to FILE (- for standard error); the report adds the\n"
    "               slowest, fastest and median region\n"
    "  --region SIZE  the region of --rate-log (default: COUNT/100, at least 64M)\n"
    "COUNT is decimal, hexadecimal after 0x, or octal after a leading 0 (010 is 8).\n"
    "It may end in K, M, G or T (or KiB, MiB, GiB, TiB: powers of 1024) or in\n"
    "KB, MB, GB or TB (powers of 1000): 1G is 1073741824 bytes, 1GB 1000000000.\n"
    "Lowercase k is K, and kB is KB.\n";

// BUILD_AUTHOR and BUILD_EMAIL stand between string literals and are joined with them at compile
// time, so both must expand to literals themselves. The version and the date are spelled out and
// must change together with the program's.
const std::string versionLine =
    "floodout v1.59 (2023-09-12) by " BUILD_AUTHOR " <" BUILD_EMAIL ">.\n";

// Puts the plural form around a count that the caller gives as text, with its commas already in
// place: written("65,537"). The number is of bytes written, not of repeats, so three times the
// phrase "ab" is written("6"). A count of 1 has its own wording and is spelled out in its row.
std::string written(const std::string &count)
{
    return "floodout: " + count + " characters written.\n";
}

// Builds both lines of a usage error. The message comes without the program's name and without a
// newline; both are added here, then the hint.
std::string usageError(const std::string &message)
{
    return "floodout: " + message + "\n" + hint;
}

// For tests that need more than a table row can state: a pattern, a size or a comparison of two
// runs. The options are taken by value, so setting argv0 leaves the caller's copy as it was, and
// an argv0 set by the caller is replaced. The expected messages all begin with this name, whatever
// path the program was built under.
RunResult run(const std::vector<std::string> &args, RunOptions options = {})
{
    options.argv0 = "floodout";
    return runProgram(PROGRAM_PATH, args, options);
}

// Hands one table row to checkCli under the same name that run uses. A row states only the fields
// that matter to it; the others keep the defaults of CliCase, which is why the successful rows
// give no status.
void check(const CliCase &c)
{
    checkCli(PROGRAM_PATH, c, {.argv0 = "floodout"});
}

// Plain runs without options, which fix how COUNT is read and how the number written is shown. The
// larger counts get a comma between thousands, and 1 gets the singular.
TEST(FloodoutCli, Letters)
{
    // The notation decides the value: 0x10 is 16, and 010 is octal, so 8 letters and not 10.
    // Blanks and a plus sign are accepted before the digits. 65537 is 65536 + 1, so the last row
    // needs a second, almost empty chunk.
    const CliCase cases[] = {
        {.name = "five letters", .args = {"5"}, .out = "AAAAA", .err = written("5")},
        {.name = "one letter, singular",
         .args = {"1"},
         .out = "A",
         .err = "floodout: 1 character written.\n"},
        {.name = "hexadecimal",
         .args = {"0x10"},
         .out = std::string(16, 'A'),
         .err = written("16")},
        {.name = "octal", .args = {"010"}, .out = std::string(8, 'A'), .err = written("8")},
        {.name = "leading blanks and a sign", .args = {"  +3"}, .out = "AAA", .err = written("3")},
        {.name = "a full chunk and one byte",
         .args = {"65537"},
         .out = std::string(65537, 'A'),
         .err = written("65,537")},
    };
    for (const auto &c : cases)
        check(c);
}

// Sizes with suffixes. A count that is accepted but too large to write
// shows on /dev/full, whose first write fails.
TEST(FloodoutCli, Sizes)
{
    // A failed write is no usage error, so the hint does not follow. When a row with a huge COUNT
    // expects this text, it shows that the number was accepted: a refused one would have ended
    // with "COUNT is too large" before anything was written.
    const std::string onFull =
        "floodout: Error writing to \"/dev/full\": No space left on device\n";
    // Starts with the quote that closes the COUNT shown in the message. A row therefore leaves its
    // own quote open, as in "in COUNT \"10X" + use, and passes the whole to usageError.
    const std::string use =
        "\".  Use K, M, G or T (KiB, MiB, GiB, TiB) for powers of 1024, KB, MB, "
        "GB or TB for powers of 1000.";
    // Returns n copies of the phrase joined together, or an empty string for n = 0. For "ab" and
    // 1024 that is 2048 bytes, which is the number the report has to show.
    auto repeats = [](const std::string &phrase, size_t n) {
        std::string text;
        for (size_t i = 0; i < n; i++)
            text += phrase;
        return text;
    };
    // The rows around the limit follow from the largest count, 9223372036854775807, or 2^63 - 1. T
    // is 2^40, so 8388607T is 2^63 - 2^40 and fits, while 8388608T is exactly 2^63, one too many.
    // TB is 10^12: 9223372TB is 9223372000000000000 and fits, 9223373TB does not. A prefix such as
    // 0x or 0 still applies before a suffix: 010K is 8 * 1024 = 8192. Letters after a complete
    // suffix, as in 1KBs, make it no number at all, not an unknown suffix.
    const CliCase cases[] = {
        {.name = "K is 1024",
         .args = {"1K"},
         .out = std::string(1024, 'A'),
         .err = written("1,024")},
        {.name = "KiB is K",
         .args = {"2KiB"},
         .out = std::string(2048, 'A'),
         .err = written("2,048")},
        {.name = "KB is 1000",
         .args = {"3KB"},
         .out = std::string(3000, 'A'),
         .err = written("3,000")},
        {.name = "hexadecimal before a suffix",
         .args = {"0x10K"},
         .out = std::string(16384, 'A'),
         .err = written("16,384")},
        {.name = "octal before a suffix",
         .args = {"010K"},
         .out = std::string(8192, 'A'),
         .err = written("8,192")},
        {.name = "a phrase counts repeats",
         .args = {"-p", "ab", "1K"},
         .out = repeats("ab", 1024),
         .err = written("2,048")},
        {.name = "M into a file",
         .args = {"1M", "out"},
         .err = written("1,048,576"),
         .after = {{"out", std::string(1048576, 'A')}}},
        {.name = "MiB", .args = {"3MiB", "/dev/null"}, .err = written("3,145,728")},
        {.name = "MB", .args = {"3MB", "/dev/null"}, .err = written("3,000,000")},
        {.name = "G", .args = {"1G", "/dev/null"}, .err = written("1,073,741,824")},
        {.name = "GB", .args = {"1GB", "/dev/null"}, .err = written("1,000,000,000")},
        {.name = "GiB", .args = {"2GiB", "/dev/full"}, .err = onFull, .status = 1},
        {.name = "TiB", .args = {"1TiB", "/dev/full"}, .err = onFull, .status = 1},
        {.name = "the largest count of T",
         .args = {"8388607T", "/dev/full"},
         .err = onFull,
         .status = 1},
        {.name = "the largest count of TB",
         .args = {"9223372TB", "/dev/full"},
         .err = onFull,
         .status = 1},
        {.name = "T beyond the largest",
         .args = {"8388608T"},
         .err = usageError("COUNT is too large (\"8388608T\")."),
         .status = 1},
        {.name = "TB beyond the largest",
         .args = {"9223373TB"},
         .err = usageError("COUNT is too large (\"9223373TB\")."),
         .status = 1},
        {.name = "a number too large before K",
         .args = {"99999999999999999999K"},
         .err = usageError("COUNT is too large (\"99999999999999999999K\")."),
         .status = 1},
        {.name = "0K",
         .args = {"0K"},
         .err = usageError("Value for COUNT must be greater than 0."),
         .status = 1},
        {.name = "negative with a suffix",
         .args = {"--", "-1K"},
         .err = usageError("Value for COUNT must be greater than 0."),
         .status = 1},
        {.name = "unknown letter",
         .args = {"10X"},
         .err = usageError("Unknown suffix \"X\" in COUNT \"10X" + use),
         .status = 1},
        {.name = "lowercase k is 1024, as the standard tools take it",
         .args = {"10k"},
         .out = std::string(10240, 'A'),
         .err = written("10,240")},
        {.name = "kB is 1000",
         .args = {"2kB"},
         .out = std::string(2000, 'A'),
         .err = written("2,000")},
        {.name = "PB",
         .args = {"1PB"},
         .err = usageError("Unknown suffix \"PB\" in COUNT \"1PB" + use),
         .status = 1},
        {.name = "kiB",
         .args = {"1kiB"},
         .err = usageError("Unknown suffix \"kiB\" in COUNT \"1kiB" + use),
         .status = 1},
        {.name = "more after a suffix",
         .args = {"1KBs"},
         .err = usageError("\"1KBs\" is not a valid number for COUNT."),
         .status = 1},
        {.name = "a blank after a suffix",
         .args = {"1K "},
         .err = usageError("\"1K \" is not a valid number for COUNT."),
         .status = 1},
        {.name = "a suffix alone",
         .args = {"K"},
         .err = usageError("\"K\" is not a valid number for COUNT."),
         .status = 1},
    };
    for (const auto &c : cases)
        check(c);
}

// The phrase is decoded first and repeated afterwards, so the report counts decoded bytes: "x\\ty"
// is three bytes, x, tab and y, and three repeats make 9.
TEST(FloodoutCli, Phrases)
{
    // Shared by a phrase that is given empty and one that becomes empty when decoded, since both
    // leave nothing to repeat.
    const std::string empty = usageError("Phrase PH is zero length: nothing to do.");
    // A decoded NUL ends the phrase: "ab\\0cd" leaves "ab", and two repeats are 4 bytes. The long
    // phrase is 70001 bytes, more than one 65536-byte chunk, and must come out whole twice:
    // 140,002 bytes. The last row has two faults, an empty phrase and the count "junk", and
    // expects the phrase to be reported.
    const CliCase cases[] = {
        {.name = "repeats", .args = {"-p", "ab", "3"}, .out = "ababab", .err = written("6")},
        {.name = "escape decoded",
         .args = {"-p", "a\\n", "2"},
         .out = "a\na\n",
         .err = written("4")},
        {.name = "decoded NUL ends the phrase",
         .args = {"-p", "ab\\0cd", "2"},
         .out = "abab",
         .err = written("4")},
        {.name = "long option, after the count",
         .args = {"3", "--phrase", "x\\ty"},
         .out = "x\tyx\tyx\ty",
         .err = written("9")},
        {.name = "later phrase wins",
         .args = {"-p", "a", "-p", "bc", "2"},
         .out = "bcbc",
         .err = written("4")},
        {.name = "phrase longer than a chunk",
         .args = {"-p", std::string(70000, 'z') + "!", "2"},
         .out = std::string(70000, 'z') + "!" + std::string(70000, 'z') + "!",
         .err = written("140,002")},
        {.name = "empty phrase", .args = {"-p", "", "3"}, .err = empty, .status = 1},
        {.name = "phrase decoded to nothing, before the count is read",
         .args = {"-p", "\\0", "junk"},
         .err = empty,
         .status = 1},
    };
    for (const auto &c : cases)
        check(c);
}

// Several rows contain more than one fault, and those fix the order of the checks: too many
// operands, then -r together with -p, then --seed without -r, and only then the value of COUNT.
// Changing that order in the program changes which message a user sees, and fails here.
TEST(FloodoutCli, UsageErrors)
{
    // This message and seedAlone are bare and go through usageError in each row that uses them.
    // tooMany and notAbove0 below are already complete and are used as they stand.
    const std::string conflict = "Options -r/--random and -p/--phrase cannot be used together.";
    const std::string seedAlone = "Option --seed can be used only with option -r/--random.";
    const std::string tooMany = usageError("Exiting on error: Too many arguments.");
    // Expected for 0, for negative counts and also for -9223372036854775809, which lies below the
    // smallest 64-bit number: a negative count is never called too large, however far it is out of
    // range.
    const std::string notAbove0 = usageError("Value for COUNT must be greater than 0.");
    // Negative counts follow "--", because otherwise "-5" would be taken for an option. Runs that
    // test a device need COUNT times the phrase length to fit in 2^63 - 1. For "ab",
    // 4611686018427387904 is 2^62, and twice that is 2^63, one too many. For "abc",
    // 3074457345618258603 * 3 is 9223372036854775809, and one repeat fewer would fit. An offset
    // must lie inside the data, so --offset 2 is refused for 2 bytes. The same fault ends with
    // status 1 in a write and 2 under --verify.
    const CliCase cases[] = {
        {.name = "no count", .err = usageError("COUNT is missing."), .status = 1},
        {.name = "only options",
         .args = {"-t", "-r"},
         .err = usageError("COUNT is missing."),
         .status = 1},
        {.name = "three operands", .args = {"1", "a", "b"}, .err = tooMany, .status = 1},
        {.name = "too many comes before the conflict",
         .args = {"-r", "-p", "a", "1", "a", "b"},
         .err = tooMany,
         .status = 1},
        {.name = "random then phrase, before the count",
         .args = {"-r", "-p", "a", "x"},
         .err = usageError(conflict),
         .status = 1},
        {.name = "phrase then random, without a count",
         .args = {"--phrase=a", "--random"},
         .err = usageError(conflict),
         .status = 1},
        {.name = "exponent",
         .args = {"1e3"},
         .err = usageError("\"1e3\" is not a valid number for COUNT."),
         .status = 1},
        {.name = "trailing letters",
         .args = {"12abc"},
         .err = usageError("\"12abc\" is not a valid number for COUNT."),
         .status = 1},
        {.name = "trailing blank",
         .args = {"12 "},
         .err = usageError("\"12 \" is not a valid number for COUNT."),
         .status = 1},
        {.name = "empty count",
         .args = {""},
         .err = usageError("\"\" is not a valid number for COUNT."),
         .status = 1},
        {.name = "zero", .args = {"0"}, .err = notAbove0, .status = 1},
        {.name = "negative", .args = {"--", "-5"}, .err = notAbove0, .status = 1},
        {.name = "one above the largest",
         .args = {"9223372036854775808"},
         .err = usageError("COUNT is too large (\"9223372036854775808\")."),
         .status = 1},
        {.name = "far above the largest",
         .args = {"0xffffffffffffffffff"},
         .err = usageError("COUNT is too large (\"0xffffffffffffffffff\")."),
         .status = 1},
        {.name = "one below the smallest",
         .args = {"--", "-9223372036854775809"},
         .err = notAbove0,
         .status = 1},
        {.name = "unknown option",
         .args = {"-x", "5"},
         .err = "floodout: invalid option -- 'x'\n" + hint,
         .status = 1},
        {.name = "unknown long option",
         .args = {"--bogus", "5"},
         .err = "floodout: unrecognized option '--bogus'\n" + hint,
         .status = 1},
        {.name = "phrase without its argument",
         .args = {"5", "-p"},
         .err = "floodout: option requires an argument -- 'p'\n" + hint,
         .status = 1},
        {.name = "seed without its argument",
         .args = {"5", "-r", "--seed"},
         .err = "floodout: option '--seed' requires an argument\n" + hint,
         .status = 1},
        {.name = "seed without -r, before the count",
         .args = {"--seed", "x"},
         .err = usageError(seedAlone),
         .status = 1},
        {.name = "seed with a phrase",
         .args = {"-p", "a", "--seed", "x", "5"},
         .err = usageError(seedAlone),
         .status = 1},
        {.name = "the conflict comes before the seed",
         .args = {"-r", "-p", "a", "--seed", "x", "5"},
         .err = usageError(conflict),
         .status = 1},
        // The value of --offset or --region is no COUNT: its messages name the option.
        {.name = "a negative offset",
         .args = {"--offset", "-1", "10", "out"},
         .err = usageError("Value for --offset must be 0 or greater."),
         .status = 1},
        {.name = "an offset with an unknown suffix",
         .args = {"--offset", "5X", "10", "out"},
         .err = usageError("Unknown suffix \"X\" in --offset \"5X\".  Use K, M, G or T (KiB, MiB, "
                           "GiB, TiB) for powers of 1024, KB, MB, GB or TB for powers of 1000."),
         .status = 1},
        {.name = "an offset that is no number",
         .args = {"--offset", "1e3", "10", "out"},
         .err = usageError("\"1e3\" is not a valid number for --offset."),
         .status = 1},
        {.name = "an offset beyond the largest count",
         .args = {"--offset", "9223372036854775808", "10", "out"},
         .err = usageError("--offset is too large (\"9223372036854775808\")."),
         .status = 1},
        {.name = "a region of 0, in a check",
         .args = {"--verify", "--rate-log", "-", "--region", "0", "10"},
         .err = usageError("Value for --region must be greater than 0."),
         .status = 2},
        // A run that tests a device counts bytes: COUNT repeats must fit.
        {.name = "-s, repeats beyond the largest count",
         .args = {"-s", "-p", "ab", "4611686018427387904", "/dev/full"},
         .err = usageError("COUNT is too large (\"4611686018427387904\")."),
         .status = 1},
        {.name = "the rate log, repeats beyond the largest count",
         .args = {"--rate-log", "-", "-p", "abc", "3074457345618258603", "/dev/full"},
         .err = usageError("COUNT is too large (\"3074457345618258603\")."),
         .status = 1},
        {.name = "past the cache, repeats beyond the largest count",
         .args = {"--direct", "-p", "ab", "4611686018427387904", "/dev/full"},
         .err = usageError("COUNT is too large (\"4611686018427387904\")."),
         .status = 1},
        {.name = "an offset at the end of the data",
         .args = {"--offset", "2", "-p", "a", "2", "out"},
         .err = usageError("Option --offset must be less than the bytes COUNT stands for."),
         .status = 1},
        {.name = "an offset with nothing to write it into",
         .args = {"--offset", "1", "2"},
         .err = usageError("Option --offset needs a file or device to write to."),
         .status = 1},
        {.name = "a region without the rate log",
         .args = {"--region", "1M", "2", "out"},
         .err = usageError("Option --region can be used only with option --rate-log."),
         .status = 1},
        {.name = "a check's usage errors end with 2",
         .args = {"--verify", "--region", "1M", "2"},
         .err = usageError("Option --region can be used only with option --rate-log."),
         .status = 2},
        {.name = "no such directory",
         .args = {"5", "no/such/file"},
         .err = "floodout: Cannot open file \"no/such/file\" for writing: No such file or "
                "directory\n" +
                hint,
         .status = 1},
    };
    for (const auto &c : cases)
        check(c);
}

// Help and version go to standard output and end the run with success, whatever operands or
// options come after them.
TEST(FloodoutCli, HelpAndVersion)
{
    // Options act in the order given. "--help 5 -x" never gets to the unknown -x, and "-V -r -p a"
    // never gets to the conflict of -r and -p. The last two rows turn the order round: the fault
    // comes first and is reported, and the help or version is not printed. "--he" is enough
    // because no other long option begins that way.
    const CliCase cases[] = {
        {.name = "-h", .args = {"-h"}, .out = helpText},
        {.name = "-H", .args = {"-H"}, .out = helpText},
        {.name = "--help with more after it", .args = {"--help", "5", "-x"}, .out = helpText},
        {.name = "abbreviated long option", .args = {"--he"}, .out = helpText},
        {.name = "-v", .args = {"-v"}, .out = versionLine},
        {.name = "-V", .args = {"-V", "-r", "-p", "a"}, .out = versionLine},
        {.name = "--version", .args = {"--version", "1", "2", "3"}, .out = versionLine},
        {.name = "an earlier fault wins",
         .args = {"-p", "", "-h"},
         .err = usageError("Phrase PH is zero length: nothing to do."),
         .status = 1},
        {.name = "an earlier unknown option wins",
         .args = {"-x", "-v"},
         .err = "floodout: invalid option -- 'x'\n" + hint,
         .status = 1},
    };
    for (const auto &c : cases)
        check(c);
}

// With a filename the data goes to the file, while the report stays on standard error. These rows
// therefore expect no standard output and compare the file afterwards.
TEST(FloodoutCli, OutputFiles)
{
    // The existing file holds ten digits and the run writes three letters; without truncation it
    // would end up as "AAA3456789". A million letters are 15 chunks of 65536 and 16,960 bytes
    // more, so many full chunks and a partial one are covered. "\\x41\\102" decodes to "AB", as
    // octal 102 is 66, the code of B.
    const CliCase cases[] = {
        {.name = "a million letters",
         .args = {"1000000", "out"},
         .err = written("1,000,000"),
         .after = {{"out", std::string(1000000, 'A')}}},
        {.name = "an existing file is truncated",
         .args = {"3", "out"},
         .before = {{"out", "0123456789"}},
         .err = written("3"),
         .after = {{"out", "AAA"}}},
        {.name = "phrase into a file",
         .args = {"-p", "\\x41\\102", "2", "out"},
         .err = written("4"),
         .after = {{"out", "ABAB"}}},
    };
    for (const auto &c : cases)
        check(c);
}

// Pseudorandom bytes go to pipes and files, never to a terminal.
TEST(FloodoutCli, RandomBytes)
{
    // Holds a size in place of the expected output, because these bytes differ from run to run and
    // only their number can be stated.
    struct RandomCase {
        const char *name;
        std::vector<std::string> args;
        size_t size;
        std::string err;
    };
    // 200,000 bytes are three chunks of 65536 and 3,392 bytes more, so the generator has to fill
    // several chunks and then a part of one.
    const RandomCase cases[] = {
        {"ten bytes into a pipe", {"-r", "10"}, 10, written("10")},
        {"given twice acts as once", {"-r", "--random", "10"}, 10, written("10")},
        {"more than a chunk", {"-r", "200000"}, 200000, written("200,000")},
    };
    // The report is still compared whole; the output only by its length.
    for (const auto &c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.out.size(), c.size) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }

    // Two runs differ, and a large run is not made of one repeated chunk.
    std::string first = run({"-r", "131072"}).out, second = run({"-r", "131072"}).out;
    // Equal output from two runs would mean a fixed starting state. By chance, 131072 random bytes
    // do not repeat in practice, so this does not fail now and then.
    EXPECT_NE(first, second);
    // 131072 is two chunks of 65536. This compares the first with the second, and would catch a
    // buffer that is filled once and written twice.
    EXPECT_NE(first.substr(0, 65536), first.substr(65536));

    // The filename "out" is relative, so the run must have the scratch directory as its working
    // directory, where readFile then looks for it.
    ScratchDir dir;
    RunOptions options;
    options.cwd = dir.path;
    RunResult r = run({"-r", "70000", "out"}, options);
    EXPECT_EQ(r.err, written("70,000"));
    EXPECT_EQ(readFile(dir / "out").size(), 70000u);
}

// The refusal depends on both the data and the destination: random bytes on a terminal are refused
// with nothing written, letters on the same terminal are not.
TEST(FloodoutCli, TerminalOutput)
{
    const CliCase cases[] = {
        {.name = "random refused",
         .args = {"-r", "10"},
         .streams = {.outTty = true},
         .err =
             usageError("Do no write random data to a terminal.  Use redirection or a pipeline."),
         .status = 1},
        {.name = "letters allowed",
         .args = {"5"},
         .streams = {.outTty = true},
         .out = "AAAAA",
         .err = written("5")},
    };
    for (const auto &c : cases)
        check(c);
}

// Write errors are never reported as success: a full device ends with the
// write message when a chunk fails, or the close message when the bytes
// were still buffered, and status 1.
TEST(FloodoutCli, WriteErrors)
{
    // The tail of each message here; the rows put the operation and the name of the output before
    // it. For standard output that name is "standard output", even though the stream leads to
    // /dev/full.
    const std::string full = ": No space left on device\n";
    const std::string chunkFails = "floodout: Error writing to \"/dev/full\"" + full;
    // The size decides where the error appears. Five bytes stay in the stream's buffer, and only
    // closing it tries to write them, while 100,000 bytes fail as soon as a chunk is written.
    // Without a device test, a phrase may be repeated 9223372036854775807 times, although the
    // bytes would exceed the largest count. The row with --offset has 10240 - 4096 = 6144 bytes to
    // write and writes none, so a count of 0 comes before the error. Help text has to report a
    // full device too.
    const CliCase cases[] = {
        {.name = "buffered bytes fail on close",
         .args = {"5", "/dev/full"},
         .err = "floodout: Error closing \"/dev/full\"" + full,
         .status = 1},
        {.name = "a chunk fails", .args = {"100000", "/dev/full"}, .err = chunkFails, .status = 1},
        {.name = "the largest count is accepted",
         .args = {"9223372036854775807", "/dev/full"},
         .err = chunkFails,
         .status = 1},
        {.name = "phrase",
         .args = {"-p", "ab", "100000", "/dev/full"},
         .err = chunkFails,
         .status = 1},
        {.name = "the largest count of a phrase is accepted",
         .args = {"-p", "ab", "9223372036854775807", "/dev/full"},
         .err = chunkFails,
         .status = 1},
        {.name = "random", .args = {"-r", "100000", "/dev/full"}, .err = chunkFails, .status = 1},
        {.name = "a device test that wrote nothing tells no --offset: it is the same command",
         .args = {"--offset", "4096", "10K", "/dev/full"},
         .err = "floodout: 0 characters written.\n" + chunkFails,
         .status = 1},
        {.name = "standard output",
         .args = {"5"},
         .streams = {.outPath = "/dev/full"},
         .err = "floodout: Error closing \"standard output\"" + full,
         .status = 1},
        {.name = "standard output, a chunk",
         .args = {"-p", "abc", "100000"},
         .streams = {.outPath = "/dev/full"},
         .err = "floodout: Error writing to \"standard output\"" + full,
         .status = 1},
        {.name = "help text",
         .args = {"-h"},
         .streams = {.outPath = "/dev/full"},
         .err = "floodout: Error closing \"standard output\"" + full,
         .status = 1},
    };
    for (const auto &c : cases)
        check(c);
}

// Interval, seconds with six places, and a rate when time has passed.
const std::regex timeLine("'floodout' write time: ([0-9]+ nanoseconds|[0-9]+\\.[0-9]{2} "
                          "microseconds|[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}) "
                          "\\(([0-9]+\\.[0-9]{6}) seconds total\\)"
                          "(  [0-9]+\\.[0-9]{3} [kMGTP]?B/s)?\n");

// The time differs from run to run, so standard error is split in two: the count line is compared
// exactly and the rest is matched against timeLine.
TEST(FloodoutCli, TimingLine)
{
    // size is in bytes, not repeats: the phrase "ab" three times gives 6.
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
        // Must stop the test when it fails: if standard error is shorter than the count line, the
        // substr below would throw for starting past the end.
        ASSERT_EQ(r.err.substr(0, c.countLine.size()), c.countLine) << c.name;
        std::string rest = r.err.substr(c.countLine.size());
        // regex_match needs the pattern to cover all of the rest, so a second line or any stray
        // text after the timing line fails the test.
        EXPECT_TRUE(std::regex_match(rest, timeLine)) << c.name << ": " << rest;
    }
}

// The flush of -s happens between the clock readings of -t: a preloaded
// fdatasync that takes 300 ms more shows in the seconds of the timing line.
// Pipes and character devices are not flushed.
TEST(FloodoutCli, SyncIsTimed)
{
    // One row says where the output goes and what must be found there: a file's contents, or a
    // number of bytes in the pipe. flushed chooses which side of 0.3 seconds the measured time
    // must be on.
    struct SyncCase {
        const char *name;
        std::vector<std::string> args;
        std::string outPath = {};  // standard output on this file, made empty; else a pipe
        bool flushed = false;      // the slow flush is inside the time
        std::string contents = {}; // of the file out, when there is one
        size_t piped = 0;          // bytes on standard output, when it is the pipe
    };
    // Serves the phrase row as well: "A" repeated 100,000 times gives the same bytes as the plain
    // letters.
    const std::string letters(100000, 'A');
    // The file rows with -s must show the delay whether the file is named or is standard output.
    // The row without -s is the control: same file, same shim, no delay. The pipe and /dev/null
    // are given -s but have nothing to flush, so they must stay fast.
    const SyncCase cases[] = {
        {.name = "to a named file",
         .args = {"-t", "-s", "100000", "out"},
         .flushed = true,
         .contents = letters},
        {.name = "long option, phrase",
         .args = {"--sync", "-t", "-p", "A", "100000", "out"},
         .flushed = true,
         .contents = letters},
        {.name = "to standard output on a file",
         .args = {"-s", "-t", "100000"},
         .outPath = "out",
         .flushed = true,
         .contents = letters},
        {.name = "without -s, no flush", .args = {"-t", "100000", "out"}, .contents = letters},
        {.name = "to a pipe", .args = {"-t", "-s", "100000"}, .piped = 100000},
        {.name = "to a character device", .args = {"-t", "-s", "100000", "/dev/null"}},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        RunOptions options;
        options.cwd = dir.path;
        // LD_PRELOAD puts the shim in front of the C library. AddressSanitizer normally refuses to
        // start when another library is loaded ahead of its runtime; the second variable turns
        // that check off, so that sanitizer builds can run this test too.
        options.env = {{"LD_PRELOAD", SYNC_SHIM}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
        // The file is made first and then becomes the program's standard output. It gets the full
        // path in the scratch directory, the same one that writeFile used.
        if (!c.outPath.empty()) {
            writeFile(dir / c.outPath, "");
            options.streams.outPath = dir / c.outPath;
        }
        RunResult r = run(c.args, options);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out.size(), c.piped) << c.name;
        // The rows for the pipe and /dev/null leave contents empty because they make no file named
        // out, so there is nothing to read.
        if (!c.contents.empty()) {
            EXPECT_EQ(readFile(dir / "out"), c.contents) << c.name;
        }
        const std::string countLine = written("100,000");
        // Stops the test on a mismatch, since the substr below needs at least this many
        // characters.
        ASSERT_EQ(r.err.substr(0, countLine.size()), countLine) << c.name;
        std::smatch m;
        std::string rest = r.err.substr(countLine.size());
        // The match results point into the searched string, so rest has to be a named variable
        // that lives as long as m is used.
        ASSERT_TRUE(std::regex_match(rest, m, timeLine)) << c.name << ": " << rest;
        // Group 2 of timeLine is the total in seconds with six places. It is read in place of the
        // interval before it, whose unit varies from nanoseconds to hours.
        double seconds = std::stod(m[2]);
        // The shim adds 300 ms to a flush, so a flush inside the clock readings cannot give less
        // than 0.3. The other rows count on 100,000 bytes being written in less than that.
        if (c.flushed) {
            EXPECT_GE(seconds, 0.3) << c.name;
        } else {
            EXPECT_LT(seconds, 0.3) << c.name;
        }
    }
}

// A failed flush is a failed write, after the count of the bytes the file
// took, which the device did not confirm; where nothing is flushed, nothing
// fails. A flush stopped by Ctrl-C leaves the count unconfirmed too.
TEST(FloodoutCli, SyncFailure)
{
    // The same preloading as in SyncIsTimed, with a variable added that makes the shim's flush
    // fail. It acts on a run only if that run flushes, which the row for the pipe makes use of.
    const Env failingFlush = {{"LD_PRELOAD", SYNC_SHIM},
                              {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                              {"SYNCSHIM_FAIL", "1"}};
    // The flush's error is reported with the words of a failed write and the name of the file. It
    // follows the line with the count and ends the run with status 1.
    const std::string failed = "floodout: Error writing to \"out\": Input/output error\n";
    // What the device holds is not known once its flush failed.
    auto unconfirmed = [](const std::string &n) {
        return "floodout: " + n + " characters written, not confirmed by the device.\n";
    };
    // The counts are bytes: 100,000 repeats of "ab" are 200,000, and 1M from offset 1000 is
    // 1048576 - 1000 = 1,047,576. The --direct rows flush without -s. After Ctrl-C no error line
    // follows the count, and the status is 128 + SIGINT, which is 130. The two Ctrl-C rows differ
    // in the report: the plain flush leaves the count unconfirmed, while the one under --direct
    // finishes and reports the bytes as written.
    const CliCase cases[] = {
        {.name = "letters",
         .args = {"-s", "5", "out"},
         .env = failingFlush,
         .err = unconfirmed("5") + failed,
         .status = 1},
        {.name = "seeded",
         .args = {"-s", "-r", "--seed", "x", "70000", "out"},
         .env = failingFlush,
         .err = unconfirmed("70,000") + failed,
         .status = 1},
        {.name = "phrase",
         .args = {"--sync", "-p", "ab", "100000", "out"},
         .env = failingFlush,
         .err = unconfirmed("200,000") + failed,
         .status = 1},
        {.name = "--direct through the cache (an offset that is no whole block)",
         .args = {"--direct", "--offset", "1000", "1M", "out"},
         .env = failingFlush,
         .err = unconfirmed("1,047,576") + failed,
         .status = 1},
        {.name = "a pipe is not flushed",
         .args = {"-s", "5"},
         .env = failingFlush,
         .out = "AAAAA",
         .err = written("5")},
        {.name = "Ctrl-C in the flush stops it",
         .args = {"-s", "20M", "out"},
         .env = {{"LD_PRELOAD", SYNC_SHIM},
                 {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                 {"SYNCSHIM_STOP_IN_FLUSH", "1"}},
         // All was written: no --offset is left to go on from.
         .err = unconfirmed("20,971,520"),
         .status = 128 + SIGINT},
        {.name = "Ctrl-C in the flush of --direct through the cache, which ends",
         .args = {"--direct", "--offset", "1000", "1M", "out"},
         .env = {{"LD_PRELOAD", SYNC_SHIM},
                 {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                 {"SYNCSHIM_STOP_IN_FLUSH", "1"}},
         .err = "floodout: 1,047,576 characters written (cache dropped).\n",
         .status = 128 + SIGINT},
    };
    for (const auto &c : cases)
        check(c);
}

// Standard output through a pipe whose reader takes the first 64 KiB and
// then waits 0.7 s before it reads on, so that the writing takes longer
// than half a second however long floodout takes to start (a reader that
// only slept from the start of the pipeline lost that race now and then
// under the sanitizers on a busy machine); floodout's status is the
// pipeline's.
RunOptions slowReader()
{
    RunOptions options;
    // With bash -c, the first word after the script becomes $0 and the others $@, so the program
    // and its arguments, placed after this prefix, are run by "$0" "$@" without being split again.
    // pipefail lets a failure of the program through, since the last command, cat, succeeds.
    // Everything read goes to /dev/null, so the test sees none of the data, only standard error
    // and the status.
    options.prefix = {"/bin/bash", "-c",
                      "set -o pipefail; \"$0\" \"$@\" | "
                      "{ head -c 65536 >/dev/null; sleep 0.7; cat >/dev/null; }"};
    return options;
}

// On a terminal the line is drawn in place and cleared again, so that what
// stays is the usual report; elsewhere, and on a short run, nothing is added.
// On a narrow terminal the line keeps to one column less than its width.
TEST(FloodoutCli, Progress)
{
    // Bytes, percentage, rate and time left, two spaces apart. The carriage return before it and
    // the erase sequence after it belong to the patterns built further down, so that this one can
    // be used in both.
    const std::string fullLine = "[0-9,]+ bytes  [0-9]+\\.[0-9]%  [0-9]+\\.[0-9]{3} [kMGTP]?B/s  "
                                 "[0-9]+:[0-9]{2}:[0-9]{2} left";
    // 23 columns hold the bytes and the percentage of 300,000 bytes, never
    // the rate after them.
    const std::string narrowLine = "[0-9,]+ bytes  [0-9]+\\.[0-9]%";
    // A row with a line pattern expects progress to be drawn; a row without one expects standard
    // error to be exactly the report. By default a row is slow and on a terminal, so the rows that
    // expect nothing have to change one of these or leave out --progress.
    struct ProgressCase {
        const char *name;
        std::vector<std::string> args;
        bool slow = true;           // through the slow reader
        bool tty = true;            // standard error is a terminal
        unsigned short columns = 0; // its width, when set
        std::string report;         // the usual standard error
        std::string line = {};      // the pattern of the progress line drawn before it
    };
    // All the slow rows write this many bytes, the phrase row as 150,000 times "ab". After the
    // first 65536 that the reader takes, 234,464 are left, more than the 64 KiB a Linux pipe holds
    // by default, so the program has to wait for the reader.
    const std::string count = written("300,000");
    // The row that is not on a terminal expects no plain line either: that comes every ten
    // seconds, and the run is over long before. The last row is on a terminal and slow, but lacks
    // the option, so the line must not appear by itself.
    const ProgressCase cases[] = {
        {.name = "letters", .args = {"--progress", "300000"}, .report = count, .line = fullLine},
        {.name = "phrase",
         .args = {"-p", "ab", "--progress", "150000"},
         .report = count,
         .line = fullLine},
        {.name = "seeded",
         .args = {"-r", "--seed", "s", "--progress", "300000"},
         .report = count,
         .line = fullLine},
        {.name = "a terminal 80 columns wide",
         .args = {"--progress", "300000"},
         .columns = 80,
         .report = count,
         .line = fullLine},
        {.name = "a terminal 24 columns wide",
         .args = {"--progress", "300000"},
         .columns = 24,
         .report = count,
         .line = narrowLine},
        {.name = "not a terminal", .args = {"--progress", "300000"}, .tty = false, .report = count},
        {.name = "a short run", .args = {"--progress", "5"}, .slow = false, .report = written("5")},
        {.name = "without the option", .args = {"300000"}, .report = count},
    };
    for (const auto &c : cases) {
        RunOptions options = c.slow ? slowReader() : RunOptions{};
        options.streams.errTty = c.tty;
        // 0, the default of a row, means that no width is set for the terminal.
        options.streams.ttyColumns = c.columns;
        RunResult r = run(c.args, options);
        EXPECT_EQ(r.status, 0) << c.name;
        if (!c.line.empty()) {
            // Each drawing starts with a carriage return, which goes back to the first column, and
            // ends with ESC [K, which erases what a longer line before it left on the right. After
            // one or more drawings, a bare return and erase clear the line, and the report follows
            // directly.
            std::regex drawn("(\r" + c.line + "\x1b\\[K)+\r\x1b\\[K" + c.report);
            EXPECT_TRUE(std::regex_match(r.err, drawn)) << c.name << ": " << r.err;
        } else {
            EXPECT_EQ(r.err, c.report) << c.name;
        }
    }

    // With -t the timing line follows the report as usual.
    RunOptions options = slowReader();
    // Only the terminal is set here; the slow reader is still needed, or the run would end before
    // a line is drawn.
    options.streams.errTty = true;
    RunResult r = run({"--progress", "-t", "300000"}, options);
    std::smatch m;
    // Searches instead of matching the whole, because the timing line still follows. A failure
    // ends the test here, as the position used below would mean nothing without a match.
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("(\r" + fullLine + "\x1b\\[K)+\r\x1b\\[K")))
        << r.err;
    // Starts right behind the final erase, so rest holds what stays on the terminal: the count and
    // then the timing line.
    std::string rest = r.err.substr(static_cast<size_t>(m.position(0) + m.length(0)));
    ASSERT_EQ(rest.substr(0, count.size()), count);
    EXPECT_TRUE(std::regex_match(rest.substr(count.size()), timeLine)) << rest;
}

// Two lowercase digits a byte, in the form of the known values in SeededBytes. The loop variable
// is unsigned on purpose: as a signed char, a byte such as 0xe0 would be widened to a negative int
// and printed as ffffffe0, of which only "ff" would fit.
std::string hex(const std::string &bytes)
{
    std::string text;
    // Two digits and the terminating NUL that snprintf writes.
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
// The rate of each region, logged as the run goes, and the slowest,
// fastest and median in the report; a resumed run logs the regions an
// unbroken one would, its first one short.
TEST(FloodoutCli, RateLog)
{
    // One directory serves the whole test, and later steps build on the files that earlier ones
    // left in it, so the steps cannot be reordered freely.
    ScratchDir dir;
    // A rate as the report shows it, with a unit that fits its size. The log uses plain MB/s with
    // one decimal place, so that has a pattern of its own.
    const std::string rate = "[0-9]+\\.[0-9]{3} [kMGT]?B/s";
    // The end of a log line, after its offset and bytes: a tab, the seconds, a tab and the MB/s.
    // "inf" is allowed as the rate because a region may be too quick for the clock.
    const std::string line = "\t[0-9]+\\.[0-9]{6}\t([0-9]+\\.[0-9]|inf)\n";
    // 3M in regions of 1M gives exactly three, at offsets 0, 1048576 and 2097152, which the log is
    // then compared with.
    RunResult r = run({"--rate-log", "log", "--region", "1M", "3M", "out"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(written("3,145,728") + "floodout: regions of 1 MiB: slowest " + rate +
                          " at offset [0-9,]+, fastest " + rate + ", median " + rate + "\n")))
        << r.err;
    EXPECT_TRUE(std::regex_match(readFile(dir / "log"),
                                 std::regex("# offset\tbytes\tseconds\tMB/s\n0\t1048576" + line +
                                            "1048576\t1048576" + line + "2097152\t1048576" + line)))
        << readFile(dir / "log");

    // The offset 1572864 is one and a half MiB, in the middle of the second region. Regions are
    // counted from the start of the data, not from the offset, so the first one logged has only
    // the 524288 bytes up to 2097152, and the next is whole again.
    r = run({"--rate-log", "-", "--region", "1M", "--offset", "1572864", "3M", "out"},
            {.cwd = dir.path});
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("\n1572864\t524288" + line + "2097152\t1048576" + line + "floodout: ")))
        << r.err;
    // The default region is a hundredth of all that COUNT stands for, here
    // 103 MiB, also when the run resumes 1 MiB before the last one begins.
    const long long region = 103 << 20, lastRegion = 99 * region;
    // 10G is 10737418240 bytes, and a hundredth of it is a little over 102 MiB, which becomes 103
    // MiB, or 108003328 bytes. The hundredth region begins at 99 * 108003328 = 10692329472.
    // Starting 1 MiB before that leaves little to write, though the data counts as 10G.
    r = run(
        {"--rate-log", "-", "--offset", std::to_string(lastRegion - 1048576), "10G", "/dev/null"});
    // Two regions are expected: the last 1048576 bytes of the one before, and the final one, cut
    // short by the end of the data: 10737418240 - 10692329472 = 45088768 bytes.
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("\n" + std::to_string(lastRegion - 1048576) + "\t1048576" + line +
                          std::to_string(lastRegion) + "\t45088768" + line + "floodout: ")))
        << r.err;

    // A log that cannot be opened is refused before the output is touched;
    // one that cannot be written fails the run, after its report.
    writeFile(dir / "out", "kept\n");
    r = run({"--rate-log", "missing/log", "10", "out"}, {.cwd = dir.path});
    EXPECT_EQ(r.err, "floodout: Cannot open file \"missing/log\" for writing: No such file or "
                     "directory\n");
    EXPECT_EQ(r.status, 1);
    // The output already existed with this text, so finding it again shows that the log is opened
    // before the output is emptied.
    EXPECT_EQ(readFile(dir / "out"), "kept\n");
    // Here the output does not exist beforehand. Neither log can be opened, and the run must leave
    // no new file behind.
    for (const char *log : {"missing/log", ""}) {
        r = run({"--rate-log", log, "10", "fresh"}, {.cwd = dir.path});
        EXPECT_EQ(r.status, 1) << log;
        EXPECT_FALSE(fileExists(dir / "fresh")) << "an output made for a log that cannot be";
    }
    // Nor is the log touched, or made, when the output cannot be opened.
    writeFile(dir / "log", "kept\n");
    r = run({"--rate-log", "log", "10", "missing/out"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 1);
    // The log still has the text written above, so it was not emptied for a run that could not
    // open its output.
    EXPECT_EQ(readFile(dir / "log"), "kept\n");
    r = run({"--rate-log", "new", "10", "missing/out"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 1);
    // The counterpart for a log that did not exist: the failed run must leave none.
    EXPECT_FALSE(fileExists(dir / "new"));
    // A log made through a symbolic link that led nowhere goes as well:
    // where the output cannot be opened, and where it is the output.
    ASSERT_EQ(symlink("target", (dir / "dangling").c_str()), 0);
    // Opening "dangling" for writing would create "target", the file the link names. So it is
    // target, not the link, that must be gone afterwards.
    r = run({"--rate-log", "dangling", "10", "missing/out"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fileExists(dir / "target")) << r.err;
    // Log and output are the same file here, but neither exists when the run starts, so they can
    // be recognised as one only after the link has been followed.
    r = run({"--rate-log", "dangling", "10", "target"}, {.cwd = dir.path});
    EXPECT_EQ(r.err, usageError("Option --rate-log must name a file other than the one written."));
    EXPECT_FALSE(fileExists(dir / "target")) << "the output, made as the log";
    // Removes the link itself, not what it points to.
    std::remove((dir / "dangling").c_str());
    // Links whose targets, joined, are longer than a name can be: the log is
    // made through them.
    std::string hops;
    // 1990 times "./" is 3980 characters that lead nowhere else. With the name added, each target
    // stays below Linux's limit of 4096 for a path, but two of them joined come to almost 8000.
    for (size_t i = 0; i < 1990; i++)
        hops += "./";
    ASSERT_EQ(symlink((hops + "second").c_str(), (dir / "first").c_str()), 0);
    ASSERT_EQ(symlink((hops + "made").c_str(), (dir / "second").c_str()), 0);
    // The log goes from "first" to "second" to "made", and only the last is a regular file. The
    // output is /dev/null, so it adds nothing to the directory.
    r = run({"--rate-log", "first", "10", "/dev/null"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fileExists(dir / "made"));
    // A log that is the file written, under any name, is refused before
    // either is emptied; /dev/null takes a log beside any output.
    ASSERT_EQ(link((dir / "out").c_str(), (dir / "alias").c_str()), 0);
    // "alias" is a hard link to out: another name for the same file, which comparing names would
    // not reveal. out is what the output file must hold after the run: the old text when the log
    // is refused, the ten letters when it is accepted.
    struct LogCase {
        const char *log;
        std::string err, out;
        int status;
    } logs[] = {
        {"out", usageError("Option --rate-log must name a file other than the one written."),
         "kept\n", 1},
        {"alias", usageError("Option --rate-log must name a file other than the one written."),
         "kept\n", 1},
        {"/dev/null", written("10"), "AAAAAAAAAA", 0},
    };
    for (const auto &c : logs) {
        // Written anew for each row, because a run that is accepted replaces the text that the
        // refused ones must leave alone.
        writeFile(dir / "out", "kept\n");
        r = run({"--rate-log", c.log, "10", "out"}, {.cwd = dir.path});
        // Only the beginning is compared. A refusal is covered in full, but the accepted run adds
        // a line about its regions, with rates that differ each time.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.log;
        EXPECT_EQ(r.status, c.status) << c.log;
        EXPECT_EQ(readFile(dir / "out"), c.out) << c.log;
    }
    // So is a log on the pipe that a check reads or that a write fills:
    // the check would read its own lines, the reader get them in the data.
    const std::string pipeRefused =
        "floodout: Option --rate-log must name a file other than the one ";
    // The input is ten letters, just what a check of 10 expects, so the status of 2 can come only
    // from the refusal. The message ends in "read." for a check and in "written." for a write.
    r = run({"--verify", "--rate-log", "/dev/stdin", "10"}, {.streams = {.in = "AAAAAAAAAA"}});
    EXPECT_EQ(r.err, pipeRefused + "read.\n\"floodout -h\" for help.\n");
    EXPECT_EQ(r.status, 2);
    r = run({"--rate-log", "/dev/stdout", "10"});
    EXPECT_EQ(r.err, pipeRefused + "written.\n\"floodout -h\" for help.\n");
    // Neither the data nor the heading of the log got into the pipe before the run was refused.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    // A log that is the file a check reads is refused before it is emptied.
    writeFile(dir / "out", "AAAAA");
    // The file holds exactly the five letters that the check looks for. It would pass without
    // --rate-log, so the error and the status are due to the log alone.
    r = run({"--verify", "--rate-log", "out", "5", "out"}, {.cwd = dir.path});
    EXPECT_EQ(r.err, "floodout: Option --rate-log must name a file other than the one read.\n"
                     "\"floodout -h\" for help.\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(readFile(dir / "out"), "AAAAA");
    const std::string unwritten =
        "floodout: Error writing to \"/dev/full\": No space left on device\n";
    // The write goes first and leaves the ten letters in out that the check then reads; before it,
    // the file holds only five. The log is what fails in both runs, not the output.
    for (bool check : {false, true}) {
        std::vector<std::string> args = {"--rate-log", "/dev/full", "10", "out"};
        if (check)
            args.insert(args.begin(), "--verify");
        r = run(args, {.cwd = dir.path});
        // Looks for the message anywhere in standard error, because the report of the run comes
        // before it.
        EXPECT_NE(r.err.find(unwritten), std::string::npos) << r.err;
        // A log that cannot be written ends a check with 2 and a write with 1, like the other
        // errors of each.
        EXPECT_EQ(r.status, check ? 2 : 1) << r.err;
    }
}

// The same seed must give the same bytes on every machine, so the output is compared with
// constants made by openssl, not only with another run of the program.
TEST(FloodoutCli, SeededBytes)
{
    // Keeps 16 bytes from a chosen place as hex, which is enough to tell whether the stream is
    // right there without storing 131,080 bytes in the test.
    struct SeedCase {
        const char *name;
        std::vector<std::string> args;
        size_t size, at; // the run's size, and where 16 known bytes start
        const char *known;
    };
    // The two long rows look where an error in joining chunks would show. 65528 is 8 bytes before
    // the end of the first chunk at 65536, so the 16 bytes lie half on each side. 131064 does the
    // same at 131072 and also reaches the last byte of the run. The seed with a blank at its end
    // must differ from the one without, so the seed may not be trimmed.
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
        // Knows the two sizes in the table only; a row with a third size needs its text with
        // commas added here.
        EXPECT_EQ(r.err, written(c.size == 16 ? "16" : "131,080")) << c.name;
        // Ends the test when output is missing, before substr is asked for a position that may lie
        // past the end.
        ASSERT_EQ(r.out.size(), c.size) << c.name;
        EXPECT_EQ(hex(r.out.substr(c.at, 16)), c.known) << c.name;
    }

    // A run into a file gives the same bytes as one into a pipe; a shorter
    // run gives the start of them; another seed gives others.
    ScratchDir dir;
    RunOptions options;
    options.cwd = dir.path;
    // 200,000 bytes are more than three chunks, so the file and the pipe are compared over several
    // chunk boundaries. The status is asserted because the file is read next.
    ASSERT_EQ(run({"-r", "--seed", "same", "200000", "out"}, options).status, 0);
    std::string piped = run({"-r", "--seed", "same", "200000"}).out;
    EXPECT_EQ(readFile(dir / "out"), piped);
    // 70001 is chosen to end at no boundary: it is 4,465 bytes into the second chunk and one byte
    // into a 16-byte AES block. The shorter run must still be the exact start of the longer one.
    EXPECT_EQ(run({"-r", "--seed", "same", "70001"}).out, piped.substr(0, 70001));
    // Guards against a seed that is accepted but has no effect, which the comparisons of equal
    // seeds above would not notice.
    EXPECT_NE(run({"-r", "--seed", "other", "200000"}).out, piped);
}

} // namespace
