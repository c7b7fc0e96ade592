// Tests of the space-to-tab conversion.
#include "spacefold/fold.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

struct Converted {
    std::string text;
    int result;
};

using Converter = int (*)(FILE *in, int spacing, FILE *out);

// Runs a converter between two temporary files.
Converted convert(const std::string &input, int spacing, Converter fold = spacefold)
{
    FILE *in = std::tmpfile();
    FILE *out = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    int result = fold(in, spacing, out);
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
Converted convertInMemory(const std::string &input, int spacing, Converter fold)
{
    FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    int result = fold(in, spacing, out);
    std::fclose(out);
    std::fclose(in);
    Converted got{std::string(text, size), result};
    std::free(text);
    return got;
}

// What the rules give, from the byte-at-a-time model.
Converted model(const std::string &input, int spacing)
{
    return convert(input, spacing, spacefoldPlain);
}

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
        {"spacing 1, a tab after a long run", "x" + std::string(40, ' ') + "\t", 1, "x", 1},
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

// One text in every spacing, against the model.
void checkPiece(const FoldVariant &v, const char *name, const std::string &input)
{
    for (int spacing : {1, 2, 3, 4, 8, 16, 32, 64, 65, 128, 100000}) {
        Converted want = convertInMemory(input, spacing, spacefoldPlain);
        Converted got = convertInMemory(input, spacing, v.fold);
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
        {"spaces at the end of the input", "x" + std::string(70, ' ')},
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
                        checkPiece(v, piece.name,
                                   line + std::string(offset, head) + piece.text + " q\n  z");
                    }
                }
            }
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
        EXPECT_EQ(fold(dir, 4, out), 2);
        EXPECT_TRUE(std::ferror(dir));
        std::fclose(dir);
        std::fclose(out);

        FILE *in = std::tmpfile();
        std::string text(1 << 20, 'x');
        std::fwrite(text.data(), 1, text.size(), in);
        std::rewind(in);
        FILE *full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(fold(in, 4, full), 2);
        EXPECT_TRUE(std::ferror(full));
        std::fclose(in);
        std::fclose(full);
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
