// Tests of the space-to-tab conversion.
#include "spacefold/fold.h"
#include "spacefold/foldConverters.h"

#include "testing/models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

namespace
{

struct Converted {
    std::string text;
    int result;
};

using Converter = int (*)(FILE *in, int spacing, FILE *out, FoldOptions options);

// Runs a converter between two temporary files.
Converted convert(const std::string &input, int spacing, Converter fold = spacefold,
                  FoldOptions options = {})
{
    FILE *in = std::tmpfile();
    FILE *out = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    int result = fold(in, spacing, out, options);
    std::fflush(out);
    std::rewind(out);
    std::string text;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0)
        text.append(chunk, n);
    std::fclose(in);
    std::fclose(out);
    return {text, result};
}

// The same in memory, for tests that convert many short texts.
Converted convertInMemory(const std::string &input, int spacing,
                          const std::function<int(FILE *, int, FILE *, FoldOptions)> &fold,
                          FoldOptions options = {})
{
    FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    int result = fold(in, spacing, out, options);
    std::fclose(out);
    std::fclose(in);
    Converted got{std::string(text, size), result};
    std::free(text);
    return got;
}

// What the rules give, from the byte-at-a-time model.
Converted model(const std::string &input, int spacing, FoldOptions options = {})
{
    return convert(input, spacing, spacefoldPlain, options);
}

// Every combination of the options, named for messages.
struct NamedOptions {
    const char *name;
    FoldOptions options;
};
const NamedOptions allOptions[] = {
    {"no options", {}},
    {"leading", {.leading = true}},
    {"tabs", {.tabs = true}},
    {"leading, tabs", {.leading = true, .tabs = true}},
};

void checkRandomText(Converter fold);

TEST(Spacefold, ConversionTable)
{
    struct Case {
        const char *name;
        std::string input;
        int spacing;
        std::string output;
        int result;
    };
    const Case cases[] = {
        {"run to a stop becomes a tab", "a   b", 4, "a\tb", 0},
        {"two spaces to a stop", "ab  c", 4, "ab\tc", 0},
        {"single space at a stop stays", "abc d", 4, "abc d", 0},
        {"leftover after a single-space stop", "abc  d", 4, "abc  d", 0},
        {"full cell of spaces", "abcd    e", 4, "abcd\te", 0},
        {"leading spaces", "        x", 4, "\t\tx", 0},
        {"run short of a stop", "   x", 4, "   x", 0},
        {"trailing spaces before newline", "a       \n", 4, "a\t\t\n", 0},
        {"pending spaces at end of input", "a  ", 4, "a  ", 0},
        {"quote keeps spaces to end of line", "x = 'a'   b\n    y", 4, "x = 'a'   b\n\ty", 0},
        {"double quote too", "\"   \"    \n", 4, "\"   \"    \n", 0},
        {"spaces before the quote converted", "    'a'", 4, "\t'a'", 0},
        {"tab stops, drops pending spaces", "a\tb", 4, "a", 1},
        {"tab after pending spaces", "a  \tc", 4, "a", 1},
        {"tab inside a quoted line", "'  \t", 4, "'  ", 1},
        {"empty input", "", 4, "", 0},
        {"carriage return takes a column", "a \r\n    b", 4, "a \r\n\tb", 0},
        {"spacing 8, seven spaces", "       x", 8, "       x", 0},
        {"spacing 8, eight spaces", "        x", 8, "\tx", 0},
        {"spacing 1 changes nothing", "a    b  c\n  ", 1, "a    b  c\n  ", 0},
        {"spacing 1, a tab drops pending spaces", "a  \tb", 1, "a", 1},
        {"spacing 1, a tab after a long run", std::string("x").append(40, ' ').append("\t"), 1, "x",
         1},
        {"multi-byte characters take a column each", "\xc3\xa9  x", 4, "\xc3\xa9\tx", 0},
        {"NUL bytes pass", std::string("a\0  b", 5), 4, std::string("a\0\tb", 4), 0},
    };
    // The block converter and the plain model alike.
    for (Converter fold : {spacefold, spacefoldPlain}) {
        SCOPED_TRACE(fold == spacefold ? "block converter" : "plain model");
        for (const auto &c : cases) {
            Converted got = convert(c.input, c.spacing, fold);
            EXPECT_EQ(got.text, c.output) << c.name;
            EXPECT_EQ(got.result, c.result) << c.name;
        }
    }
}

// Random text across many blocks, with all the byte kinds that matter, must
// match the byte-at-a-time rules exactly.
TEST(Spacefold, MatchesByteRulesOnLargeRandomText)
{
    for (const FoldVariant &v : foldVariants()) {
        if (!v.supported)
            continue;
        SCOPED_TRACE(v.name);
        checkRandomText(v.fold);
    }
}

void checkRandomText(Converter fold)
{
    std::mt19937 rng(12345);
    const char alphabet[] = "    ab\n'\"x\r";
    for (int spacing : {1, 2, 3, 4, 7, 8, 100000}) {
        std::string input;
        while (input.size() < 700 * 1024) {
            if (rng() % 5000 == 0)
                input.append(300000, ' '); // a run longer than any block
            else
                input += alphabet[rng() % (sizeof alphabet - 1)];
        }
        Converted want = model(input, spacing);
        Converted got = convert(input, spacing, fold);
        ASSERT_EQ(got.result, want.result) << "spacing " << spacing;
        ASSERT_TRUE(got.text == want.text) << "spacing " << spacing;

        std::string withTab = input.substr(0, 500000) + "\t" + input.substr(500000);
        got = convert(withTab, spacing, fold);
        want = model(withTab, spacing);
        ASSERT_EQ(got.result, 1);
        ASSERT_TRUE(got.text == want.text) << "spacing " << spacing << " with a tab";
    }
}

// Runs that straddle a 64-byte scanning window or a read block, with the
// byte before and after them on the other side.
TEST(Spacefold, WindowAndBlockEdges)
{
    const std::string tails[] = {" a", "  a", "    a", " \ta", " ", "\t", "' a", "\n a", " '  "};
    for (const FoldVariant &v : foldVariants()) {
        if (!v.supported)
            continue;
        for (size_t length : {1, 62, 63, 64, 65, 127, 131070, 131071, 131072, 131073}) {
            for (const auto &tail : tails) {
                for (char head : {'a', ' '}) {
                    std::string input = std::string(length, head) + tail + "  b\n";
                    for (int spacing : {3, 4}) {
                        Converted want = model(input, spacing);
                        Converted got = convert(input, spacing, v.fold);
                        ASSERT_EQ(got.result, want.result)
                            << v.name << " length " << length << " tail " << tail;
                        ASSERT_TRUE(got.text == want.text)
                            << v.name << " length " << length << " tail " << tail;
                    }
                }
            }
        }
    }
}

const int everySpacingKind[] = {1, 2, 3, 4, 8, 16, 32, 64, 65, 128, 100000};

// One text in every spacing, against the model.
void checkPiece(const FoldVariant &v, const char *name, const std::string &input,
                std::span<const int> spacings = everySpacingKind, FoldOptions options = {})
{
    for (int spacing : spacings) {
        Converted want = convertInMemory(input, spacing, spacefoldPlain, options);
        Converted got = convertInMemory(input, spacing, v.fold, options);
        ASSERT_EQ(got.result, want.result) << v.name << ", " << name << ", spacing " << spacing;
        ASSERT_TRUE(got.text == want.text)
            << v.name << ", " << name << ", spacing " << spacing << ", input " << input;
    }
}

// Short pieces at every offset across two 64-byte windows, after a line of
// letters or of spaces, for the spacings that have cell-end masks and a few
// that do not: cell ends, pending spaces and quoted lines meet the window
// edges in every position.
TEST(Spacefold, PiecesAtEveryWindowOffset)
{
    struct Piece {
        const char *name;
        std::string text;
    };
    const Piece pieces[] = {
        {"run that ends in the next window", std::string(20, ' ') + "x"},
        {"lone spaces", " a b c d "},
        {"line feed right after a cell end", "abc \nabcd    \n   \n"},
        {"spaces up to the end of the line", "ab      \n  x"},
        {"quote, then spaces to the line's end", "'    a   \n    b"},
        {"quote after spaces", "      \"  x  \n"},
        {"line feeds only", "\n\n\n\n"},
        {"tab after pending spaces", "a   \tb"},
        {"tab right after a cell end", "abc \t"},
        {"quoted spaces then a tab", "\"     \t"},
        {"spaces at the end of the input", std::string("x").append(70, ' ')},
    };
    // A short line first moves the cell ends against the windows.
    const std::string lines[] = {"", "\n", "abcde\n"};
    for (const FoldVariant &v : foldVariants()) {
        if (!v.supported)
            continue;
        for (const auto &piece : pieces) {
            for (const auto &line : lines) {
                for (char head : {'a', ' '}) {
                    for (size_t offset = 0; offset < 140; offset++) {
                        // Appended: g++ 12 at -O2 takes an insert for an
                        // overlapping copy.
                        std::string text = line;
                        text.append(offset, head).append(piece.text).append(" q\n  z");
                        checkPiece(v, piece.name, text);
                    }
                }
            }
        }
    }
}

// The options' rules, on the plain model, on spacefold() and on every
// converter. With spacing 4 unless a row says otherwise.
TEST(Spacefold, OptionsTable)
{
    const FoldOptions leading{.leading = true}, tabs{.tabs = true},
        both{.leading = true, .tabs = true};
    struct Case {
        const char *name;
        FoldOptions options;
        std::string input;
        std::string output;
        int spacing = 4;
        int result = 0;
    };
    const Case cases[] = {
        // Indentation only.
        {"leading: the indentation converted, later runs kept", leading, "        x   y    z\n",
         "\t\tx   y    z\n"},
        {"leading: each line's indentation", leading, "a    b\n    c    d\n  e\n",
         "a    b\n\tc    d\n  e\n"},
        {"leading: a line of spaces only", leading, "x\n         \n", "x\n\t\t \n"},
        {"leading: spaces at the end of the input", leading, "      ", "\t  "},
        {"leading: a quote ends the indentation", leading, "  '     \"   x\n    y",
         "  '     \"   x\n\ty"},
        {"leading: a lone space before the first byte", leading, " x    y", " x    y"},
        {"leading: a tab still stops without tabs", leading, "    x  \ty", "\tx  ", 4, 1},
        {"leading: a tab in the indentation too", leading, "  \t x", "", 4, 1},
        // Tabs kept.
        {"tabs: spaces short of a stop, dropped before a tab", tabs, "a  \tb", "a\tb"},
        {"tabs: a lone space before a tab dropped", tabs, "ab \tc", "ab\tc"},
        {"tabs: spaces to a stop, then a tab", tabs, "ab  \tc", "ab\t\tc"},
        {"tabs: a single space at a stop stays before a tab", tabs, "abc \tx", "abc \tx"},
        {"tabs: a tab right at a stop", tabs, "abcd\tx", "abcd\tx"},
        {"tabs: a cell of spaces after the stop, then a tab", tabs, "ab      \tc", "ab\t\t\tc"},
        {"tabs: columns go on after a tab", tabs, "\tab    c\n", "\tab\t  c\n"},
        {"tabs: spaces after a tab up to the next stop", tabs, "x\t    y", "x\t\ty"},
        {"tabs: tabs in a row", tabs, "\t\t  \t  x\n", "\t\t\t  x\n"},
        {"tabs: quoted tabs and spaces kept, the next line converted", tabs,
         "'a  \t  b'   \tc\n    d", "'a  \t  b'   \tc\n\td"},
        {"tabs: spaces before a quote, then a tab", tabs, "a  '\t  x", "a  '\t  x"},
        {"tabs: spaces pending at the end after a tab", tabs, "a\t  ", "a\t  "},
        {"tabs: spacing 8, seven spaces and a tab", tabs, "       \tx", "\tx", 8},
        {"tabs: spacing 8, eight spaces and a tab", tabs, "        \tx", "\t\tx", 8},
        {"tabs: spacing 1 keeps the spaces before a tab", tabs, "a  \tb  \t\n", "a  \tb  \t\n", 1},
        {"tabs: spacing 1 changes nothing", tabs, "\t  x \t'\t '  \n  \t", "\t  x \t'\t '  \n  \t",
         1},
        {"tabs: spacing 2, a single space at a stop stays", tabs, "a \t   \tb", "a \t\t\tb", 2},
        // Both.
        {"both: spaces and tabs mixed in the indentation", both, "  \t    \t  x  \ty\n",
         "\t\t\t  x  \ty\n"},
        {"both: a tab after the indentation kept with its spaces", both, "x  \ty    z",
         "x  \ty    z"},
        {"both: a line of blanks only", both, "\t    \n  \t\n", "\t\t\n\t\n"},
        {"both: spacing 1", both, "   \t x  \t", "   \t x  \t", 1},
    };
    std::vector<std::pair<std::string, Converter>> converters = {{"plain model", spacefoldPlain},
                                                                 {"spacefold", spacefold}};
    for (const FoldVariant &v : foldVariants())
        if (v.supported)
            converters.emplace_back(v.name, v.fold);
    for (const auto &[name, fold] : converters) {
        SCOPED_TRACE(name);
        for (const auto &c : cases) {
            Converted got = convertInMemory(c.input, c.spacing, fold, c.options);
            EXPECT_EQ(got.text, c.output) << c.name;
            EXPECT_EQ(got.result, c.result) << c.name;
        }
    }
}

// Every converter against the model on one text, with options, the model
// converting once for them all.
void checkConverters(const std::string &input, int spacing, FoldOptions options, const char *name)
{
    Converted want = convertInMemory(input, spacing, spacefoldPlain, options);
    for (const FoldVariant &v : foldVariants()) {
        if (!v.supported)
            continue;
        Converted got = convertInMemory(input, spacing, v.fold, options);
        ASSERT_EQ(got.result, want.result) << v.name << ", " << name << ", spacing " << spacing;
        ASSERT_TRUE(got.text == want.text) << v.name << ", " << name << ", spacing " << spacing;
    }
}

// Random text with tabs in every combination of the options and every kind
// of spacing: every converter must match the model. The model's own output
// is checked against what the options promise: it shows as the text did
// (tabs expanded), and with leading only the indentation changes.
TEST(Spacefold, OptionsMatchModelOnRandomText)
{
    std::mt19937 rng(2323);
    const char alphabet[] = "      \t\tab\n'\"x";
    std::string input;
    while (input.size() < 24 * 1024) {
        if (rng() % 500 == 0)
            input.append(rng() % 100, rng() % 2 ? ' ' : '\t');
        else
            input += alphabet[rng() % (sizeof alphabet - 1)];
    }
    std::string withoutTabs = input;
    std::erase(withoutTabs, '\t');
    for (const auto &[name, options] : allOptions) {
        const std::string &text = options.tabs ? input : withoutTabs;
        for (int spacing : {1, 2, 3, 4, 8, 16, 20, 100000}) {
            SCOPED_TRACE(testing::Message() << name << ", spacing " << spacing);
            Converted want = convertInMemory(text, spacing, spacefoldPlain, options);
            ASSERT_EQ(want.result, 0);
            if (spacing <= 20) {
                ASSERT_TRUE(expandTabs(want.text, spacing) == expandTabs(text, spacing));
            }
            if (options.leading) {
                ASSERT_TRUE(pastIndentation(want.text) == pastIndentation(text));
            }
            checkConverters(text, spacing, options, "random text");
        }
    }
}

// The options' pieces at every offset in a window, after a line of
// letters, spaces or tabs, in the spacings that the window converter has
// masks for and in two that it leaves to the run converter. Each offset in
// a 128-byte line of its own, one text for all of them, so that each line
// starts a window.
TEST(Spacefold, OptionPiecesAtEveryWindowOffset)
{
    struct Piece {
        const char *name;
        std::string text;
    };
    const Piece pieces[] = {
        {"spaces short of a stop, then a tab", "ab  \tc  "},
        {"a run over a stop, then a tab", std::string("a").append(11, ' ').append("\tz")},
        {"tabs and line feeds next to each other", "\t\n\t\t \n \t"},
        {"quoted tabs", "' \t  \t   \n    \t"},
        {"indentation of spaces and tabs", "\n  \t      \t   x   \t  y\n"},
        {"a line of blanks", "\n \t         \n"},
    };
    const std::string lines[] = {"", "abcde\n"};
    for (const auto &[name, options] : allOptions) {
        if (!options.tabs && !options.leading)
            continue;
        for (const auto &piece : pieces) {
            std::string text = piece.text;
            if (!options.tabs)
                std::erase(text, '\t');
            for (const auto &line : lines) {
                for (char head : {'a', ' ', '\t'}) {
                    if (head == '\t' && !options.tabs)
                        continue;
                    std::string input;
                    for (size_t offset = 0; offset < 72; offset++) {
                        std::string one = line + std::string(offset, head) + text + " q\n  z";
                        one.resize(127, 'p');
                        input += one + "\n";
                    }
                    for (int spacing : {1, 2, 3, 4, 8, 20})
                        checkConverters(input, spacing, options, piece.name);
                }
            }
        }
    }
}

// Where a block ends: in a long indentation, in spaces pending before a
// tab, in a run of tabs, in a quoted line with tabs. Each text puts its
// piece at a few bytes before and after the end of the first 128 KiB block.
TEST(Spacefold, OptionsAtBlockEdges)
{
    struct Edge {
        const char *name;
        char head;
        std::string piece;
    };
    const Edge edges[] = {
        {"indentation across blocks", ' ', "   \t  \t x    y\n    z"},
        {"spaces pending before a tab", 'a', "      \t  b\n"},
        {"a run of tabs", '\t', "\t\t  \t\n  \t x"},
        {"a quoted line with tabs", '\'', " \t  \t\n  \t x"},
    };
    for (const auto &[name, options] : allOptions) {
        if (!options.tabs && !options.leading)
            continue;
        for (const auto &edge : edges) {
            std::string input;
            for (size_t before : {131069, 131075})
                input += std::string(before - input.size() % 131072, edge.head) + edge.piece;
            if (!options.tabs)
                std::erase(input, '\t');
            checkConverters(input, 4, options, edge.name);
        }
    }
}

TEST(Spacefold, LongLineWithoutNewline)
{
    std::string input;
    for (int i = 0; i < 100000; i++)
        input += "word    ";
    Converted got = convert(input, 4);
    std::string want;
    for (int i = 0; i < 100000; i++)
        want += "word\t";
    EXPECT_EQ(got.result, 0);
    EXPECT_TRUE(got.text == want);
}

TEST(Spacefold, ReadAndWriteErrorsGiveTwo)
{
    for (Converter fold : {spacefold, spacefoldPlain}) {
        SCOPED_TRACE(fold == spacefold ? "block converter" : "plain model");
        FILE *dir = std::fopen("/", "r");
        ASSERT_NE(dir, nullptr);
        FILE *out = std::tmpfile();
        EXPECT_EQ(fold(dir, 4, out, {}), 2);
        EXPECT_TRUE(std::ferror(dir));
        std::fclose(dir);
        std::fclose(out);

        FILE *in = std::tmpfile();
        std::string text(1 << 20, 'x');
        std::fwrite(text.data(), 1, text.size(), in);
        std::rewind(in);
        FILE *full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(fold(in, 4, full, {}), 2);
        EXPECT_TRUE(std::ferror(full));
        std::fclose(in);
        std::fclose(full);
    }
}

// Converts input with every converter's reading beside the conversion, in
// pieces of sizes, and compares the output and result with the model's.
void checkBeside(std::span<const size_t> sizes, const std::string &input, int spacing,
                 FoldOptions options)
{
    const Converted want = model(input, spacing, options);
    for (const FoldVariant &v : foldVariants()) {
        if (!v.supported)
            continue;
        SCOPED_TRACE(v.name);
        const Converted got = convertInMemory(
            input, spacing,
            [&](FILE *in, int n, FILE *out, FoldOptions o) {
                return v.foldBeside(in, n, out, o, sizes);
            },
            options);
        ASSERT_EQ(got.result, want.result);
        ASSERT_TRUE(got.text == want.text);
    }
}

// The conversion with the reading on a second thread: pieces of every kind
// of size (one byte, so that every line feed ends one; odd sizes; whole
// blocks), lines longer than a piece and runs longer than a block, in every
// converter and combination of the options, give the model's bytes and
// result, also when a tab stops the conversion in the middle.
TEST(Spacefold, ReadBesideMatchesModel)
{
    std::mt19937 rng(777);
    const auto randomText = [&](size_t size, size_t longRuns) {
        const char alphabet[] = "    \t ab\n'\"x";
        std::string text;
        while (text.size() < size) {
            if (longRuns != 0 && rng() % longRuns == 0)
                text.append(rng() % 300000, rng() % 2 ? ' ' : 'y');
            else
                text += alphabet[rng() % (sizeof alphabet - 1)];
        }
        return text;
    };
    struct Plan {
        const char *name;
        std::vector<size_t> sizes;
        std::string text;
    };
    const Plan plans[] = {
        {"a byte at a time: a piece at every line feed", {1}, randomText(6000, 0)},
        {"odd sizes", {7, 64, 4095, 1, 999}, randomText(300 * 1024, 0)},
        {"whole blocks, long lines and runs", {blockSize}, randomText(700 * 1024, 20000)},
        {"blocks and scraps", {blockSize, 3, blockSize - 1}, randomText(400 * 1024, 20000)},
        {"nothing", {blockSize}, ""},
    };
    for (const Plan &plan : plans) {
        for (const auto &[name, options] : allOptions) {
            std::string text = plan.text;
            if (!options.tabs)
                std::erase(text, '\t');
            std::string withTab = text.substr(0, text.size() / 2);
            withTab.append("\t").append(text, text.size() / 2);
            for (int spacing : {1, 4, 8, 100000}) {
                SCOPED_TRACE(testing::Message()
                             << plan.name << ", " << name << ", spacing " << spacing);
                checkBeside(plan.sizes, text, spacing, options);
                if (!options.tabs)
                    checkBeside(plan.sizes, withTab, spacing, options);
            }
        }
    }
}

// spacefold() reads a large regular file beside the conversion: the same
// bytes and result as the model, also when a tab stops it in the middle.
TEST(Spacefold, LargeFileReadBesideMatchesModel)
{
    std::mt19937 rng(4242);
    const char alphabet[] = "    ab\n'\"x";
    std::string text;
    while (text.size() < 5 * 1024 * 1024)
        text += alphabet[rng() % (sizeof alphabet - 1)];
    std::string withTab = text.substr(0, 4 * 1024 * 1024 + 17);
    withTab.append("\t").append(text, withTab.size() - 1);
    for (const std::string *input : {&text, &withTab}) {
        const Converted want = model(*input, 4);
        const Converted got = convert(*input, 4);
        EXPECT_EQ(got.result, want.result);
        EXPECT_TRUE(got.text == want.text);
    }
}

// Beside the conversion, a failed read still ends it with 2, the stream's
// error indicator and errno set as one thread leaves them, and a failed
// write with 2 and the output's error indicator.
TEST(Spacefold, ReadBesideErrorsGiveTwo)
{
    const std::vector<size_t> sizes = {4096};
    for (const FoldVariant &v : foldVariants()) {
        if (!v.supported)
            continue;
        SCOPED_TRACE(v.name);
        FILE *dir = std::fopen("/", "r");
        ASSERT_NE(dir, nullptr);
        FILE *out = std::tmpfile();
        errno = 0;
        EXPECT_EQ(v.foldBeside(dir, 4, out, {}, sizes), 2);
        EXPECT_EQ(errno, EISDIR);
        EXPECT_TRUE(std::ferror(dir));
        std::fclose(dir);
        std::fclose(out);

        FILE *in = std::tmpfile();
        const std::string text(1 << 20, 'x');
        std::fwrite(text.data(), 1, text.size(), in);
        std::rewind(in);
        FILE *full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(v.foldBeside(in, 4, full, {}, sizes), 2);
        EXPECT_TRUE(std::ferror(full));
        std::fclose(in);
        std::fclose(full);
    }
}

// A stream of text whose read at failAt fails once, as a flaky device's
// may: a read after the failure would deliver the rest.
struct Flaky {
    const std::string &text;
    size_t failAt;
    size_t at = 0;
    bool failed = false;
};
ssize_t readFlaky(void *cookie, char *buffer, size_t size)
{
    Flaky &flaky = *static_cast<Flaky *>(cookie);
    if (flaky.at == flaky.failAt && !flaky.failed) {
        flaky.failed = true;
        errno = EIO;
        return -1;
    }
    const size_t end = flaky.at < flaky.failAt ? flaky.failAt : flaky.text.size();
    const size_t n = std::min(size, end - flaky.at);
    std::memcpy(buffer, flaky.text.data() + flaky.at, n);
    flaky.at += n;
    return static_cast<ssize_t>(n);
}

// A read error ends the input there, though a read after it might deliver
// more: every converter, on one thread or two, writes what the model
// writes of the text before it and gives 2 with the error's errno.
TEST(Spacefold, ReadErrorEndsTheInput)
{
    std::mt19937 rng(99);
    const char alphabet[] = "    ab\n'x";
    std::string text;
    while (text.size() < 700 * 1024)
        text += alphabet[rng() % (sizeof alphabet - 1)];
    const auto run = [&](const std::function<int(FILE *, FILE *)> &fold) {
        Flaky flaky{text, 300 * 1024 + 17};
        FILE *in = fopencookie(&flaky, "r", {readFlaky, nullptr, nullptr, nullptr});
        char *bytes = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&bytes, &size);
        errno = 0;
        const int result = fold(in, out);
        const int savedErrno = errno;
        EXPECT_TRUE(std::ferror(in));
        std::fclose(in);
        std::fclose(out);
        Converted got{std::string(bytes, size), result};
        std::free(bytes);
        EXPECT_EQ(savedErrno, EIO);
        return got;
    };
    const Converted want = run([](FILE *in, FILE *out) { return spacefoldPlain(in, 4, out); });
    ASSERT_EQ(want.result, 2);
    ASSERT_LT(want.text.size(), 300 * 1024);
    const auto check = [&](const char *name, const std::function<int(FILE *, FILE *)> &fold) {
        SCOPED_TRACE(name);
        const Converted got = run(fold);
        EXPECT_EQ(got.result, 2);
        EXPECT_TRUE(got.text == want.text);
    };
    check("spacefold()", [](FILE *in, FILE *out) { return spacefold(in, 4, out); });
    const std::vector<size_t> sizes = {4096, blockSize};
    for (const FoldVariant &v : foldVariants()) {
        if (!v.supported)
            continue;
        SCOPED_TRACE(v.name);
        check("one thread", [&](FILE *in, FILE *out) { return v.fold(in, 4, out, {}); });
        check("two threads",
              [&](FILE *in, FILE *out) { return v.foldBeside(in, 4, out, {}, sizes); });
    }
}

// From a terminal each line comes out as soon as it is typed, long before
// the end of the input (a block converter would wait for 128 KiB).
TEST(Spacefold, TerminalLineComesOutAsTyped)
{
    int master, slave, pipeEnds[2];
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(pipe(pipeEnds), 0);
    FILE *in = fdopen(slave, "r");
    FILE *out = fdopen(pipeEnds[1], "w");
    std::setvbuf(out, nullptr, _IOLBF, 0);
    int result = -1;
    std::thread converter([&] { result = spacefold(in, 4, out); });

    ASSERT_EQ(write(master, "a   b\n", 6), 6);
    // Waits for the converted line with the input still open; the bound
    // only keeps a failing run from hanging.
    pollfd ready{pipeEnds[0], POLLIN, 0};
    std::string line;
    char chunk[64];
    while (line.find('\n') == std::string::npos && poll(&ready, 1, 20000) == 1) {
        ssize_t n = read(pipeEnds[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        line.append(chunk, static_cast<size_t>(n));
    }
    EXPECT_EQ(line, "a\tb\n");

    ASSERT_EQ(write(master, "\x04", 1), 1); // end of input
    converter.join();
    EXPECT_EQ(result, 0);
    std::fclose(in);
    std::fclose(out);
    close(master);
    close(pipeEnds[0]);
}

} // namespace
