// spacefold -i on a large file, ended by a signal at moments spread over the
// whole run: whatever the moment, no text is lost. The original holds its old
// or its new contents; only SIGKILL can leave it cut short, and then the
// temporary file holds all of the new contents; any other signal leaves no
// temporary file behind. Also runs stopped in the middle of a conversion
// while someone changes the file, or puts a link under its name or under the
// temporary file's, and the memory a long copy back takes.
#include "tests/run.h"
#include "tests/spacefold_help.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <sys/mman.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Removes the temporary files that a run left in dir.
// What a run cut off left (temporary files and lists): the next run starts
// afresh, where it would otherwise be told to recover first.
void removeTemporaries(const std::string &dir)
{
    for (const auto &t : namesMatching(dir, "repl*"))
        fs::remove(dir + "/" + t);
}

// Large enough for the move's big copy buffer and for a run long enough to
// hit each of its stages.
constexpr size_t fileSize = 200u << 20;
constexpr int moments = 20;

// Source-like text: indented lines with runs of spaces inside, no tabs.
std::string sourceText(size_t size)
{
    static const char *const lines[] = {
        "static int count(const char *name)\n",
        "{\n",
        "if (name == nullptr)   // nothing to count\n",
        "    return -1;\n",
        "int total = 0,  lines = 0;\n",
        "for (const char *p = name; *p != '\\0'; p++) {\n",
        "total  +=  *p == ' ';\n",
        "}\n",
        "printf(\"%d    %d\\n\", total, lines);   /* quoted runs stay */\n",
        "\n",
    };
    std::string block;
    for (int i = 0; block.size() < (1u << 16); i++)
        block += std::string(4 * (i % 5) + i % 3, ' ') + lines[i % std::size(lines)];
    std::string text;
    text.reserve(size + block.size());
    while (text.size() < size)
        text += block;
    text.resize(size);
    return text;
}

// Room for the runs, which write 400 MiB apiece: a disk would make them
// crawl (its syncs included) without changing what a signal leaves behind.
constexpr uintmax_t roomToRun = 4 * uintmax_t{fileSize};

// Starts "spacefold -i names..." in dir; what it writes is collected when
// it is finished.
Started startInPlace(const std::string &dir, const std::vector<std::string> &names)
{
    std::vector<std::string> args = {"-i"};
    args.insert(args.end(), names.begin(), names.end());
    // Named, not a temporary: g++ 12 at -O2 takes the temporary's strings
    // for uninitialised (a false -Wmaybe-uninitialized).
    RunOptions options;
    options.cwd = dir;
    options.env = noSpacing;
    return startProgram(PROGRAM_PATH, args, options);
}

// The whole file in one read; run.h's readFile is for small ones.
std::string readLarge(const std::string &path)
{
    std::error_code ec;
    std::string text(fs::file_size(path, ec), '\0');
    std::ifstream(path, std::ios::binary)
        .read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// A file's bytes, mapped rather than read: each run looks at 400 MiB.
struct Mapped {
    void *data = MAP_FAILED;
    size_t size = 0;
    explicit Mapped(const std::string &path)
    {
        int fd = open(path.c_str(), O_RDONLY);
        struct stat st {
        };
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 0) {
            size = static_cast<size_t>(st.st_size);
            data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        }
        if (fd >= 0)
            close(fd);
        if (data == MAP_FAILED)
            size = 0;
    }
    ~Mapped()
    {
        if (data != MAP_FAILED)
            munmap(data, size);
    }
    Mapped(const Mapped &) = delete;
    Mapped &operator=(const Mapped &) = delete;
    std::string_view text() const
    {
        return data == MAP_FAILED ? std::string_view()
                                  : std::string_view(static_cast<const char *>(data), size);
    }
};

bool isPrefix(std::string_view part, std::string_view whole)
{
    return whole.substr(0, part.size()) == part;
}

class SpacefoldCrashCli : public ::testing::Test
{
  protected:
    static std::string *oldText, *newText;
    static void SetUpTestSuite()
    {
        ScratchDir dir(roomToRun);
        oldText = new std::string(sourceText(fileSize));
        writeFile(dir / "f", *oldText);
        RunOptions options;
        options.env = noSpacing;
        RunResult r = runProgram(PROGRAM_PATH, {dir / "f", dir / "g"}, options);
        ASSERT_EQ(r.status, 0) << "stream conversion: " << r.err;
        newText = new std::string(readLarge(dir / "g"));
    }
    static void TearDownTestSuite()
    {
        delete oldText;
        delete newText;
    }
};
std::string *SpacefoldCrashCli::oldText, *SpacefoldCrashCli::newText;

bool fileSizeBelow(const std::string &path, size_t size)
{
    std::error_code ec;
    uintmax_t n = fs::file_size(path, ec);
    return ec || n < size;
}

TEST_F(SpacefoldCrashCli, NoTextLostWhenEndedBySignal)
{
    ASSERT_TRUE(newText != nullptr && *oldText != *newText) << "the text must have runs to fold";
    ScratchDir dir(roomToRun);
    const std::string f = dir / "f";

    writeFile(f, *oldText);
    Clock::time_point began = Clock::now();
    Started whole = startInPlace(dir.path, {"f"});
    RunResult r = finishProgram(whole);
    Clock::duration run = Clock::now() - began;
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(Mapped(f).text() == *newText);
    ASSERT_EQ(temps(dir.path), std::vector<std::string>{});

    // What the runs left, by signal, for the test's log.
    std::map<std::string, int> seen;
    bool originalIsOld = false;
    for (int signal : {SIGKILL, SIGINT, SIGTERM, SIGUSR1, SIGALRM}) {
        for (int k = 1; k <= moments; k++) {
            removeTemporaries(dir.path);
            if (!originalIsOld)
                writeFile(f, *oldText);
            Started child = startInPlace(dir.path, {"f"});
            std::this_thread::sleep_for(run * k / (moments + 1));
            kill(child.pid, signal);
            int status = finishProgram(child).status;

            std::string at = std::string(strsignal(signal)) + " at " + std::to_string(k) + "/" +
                             std::to_string(moments + 1);
            ASSERT_TRUE(status == 0 || status == 128 + signal) << at << ": status " << status;
            Mapped original(f);
            std::string_view after = original.text();
            std::vector<std::string> left = temps(dir.path);
            ASSERT_LE(left.size(), 1u) << at;
            Mapped temporaryFile(left.empty() ? "/dev/null" : dir / left[0]);
            std::string_view temporary = temporaryFile.text();
            ASSERT_TRUE(isPrefix(temporary, *newText)) << at << ": temporary file is no prefix";
            bool temporaryWhole = !left.empty() && temporary.size() == newText->size();

            std::string outcome;
            originalIsOld = after == *oldText;
            if (originalIsOld) {
                outcome = left.empty()     ? "old"
                          : temporaryWhole ? "old, whole temporary"
                                           : "old, partial temporary";
            } else if (after == *newText) {
                outcome = left.empty() ? "new" : "new, temporary not yet removed";
                EXPECT_TRUE(left.empty() || (signal == SIGKILL && temporaryWhole))
                    << at << ": " << outcome;
            } else {
                outcome = "cut short, whole temporary";
                EXPECT_EQ(signal, SIGKILL) << at << ": original partly written";
                EXPECT_TRUE(isPrefix(after, *newText)) << at << ": original is no prefix";
                EXPECT_TRUE(temporaryWhole) << at << ": new contents not all in the temporary";
            }
            if (status == 0 || signal != SIGKILL) {
                EXPECT_TRUE(outcome == "new" || outcome == "old") << at << ": " << outcome;
            }
            seen[std::string(strsignal(signal)) + ": " + outcome]++;
        }
    }
    for (const auto &[outcome, count] : seen)
        std::printf("%3d  %s\n", count, outcome.c_str());
}

// The same for a batch of files converted together: whatever the moment,
// each file holds its old or its new text, or its new text is whole in one
// of the temporary files left behind (SIGKILL only).
TEST_F(SpacefoldCrashCli, NoTextLostInABatch)
{
    ASSERT_TRUE(newText != nullptr);
    constexpr int files = 6;
    constexpr size_t each = 8u << 20;
    const std::string_view oldPart(*oldText), newPart(*newText);
    // Each file's own first line tells the texts apart; the conversion
    // starts afresh at each line.
    auto oldOf = [&](int i) {
        return "file " + std::to_string(i) + "\n" + std::string(oldPart.substr(0, each));
    };
    std::vector<std::string> names, olds, news;
    for (int i = 0; i < files; i++) {
        names.push_back("f" + std::to_string(i));
        olds.push_back(oldOf(i));
    }
    // The converted text of the first "each" bytes: the stream run's.
    ScratchDir dir(roomToRun);
    writeFile(dir / "part", olds[0]);
    RunOptions options;
    options.env = noSpacing;
    RunResult r = runProgram(PROGRAM_PATH, {dir / "part", dir / "part.new"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string converted = readLarge(dir / "part.new");
    for (int i = 0; i < files; i++)
        news.push_back("file " + std::to_string(i) + "\n" +
                       converted.substr(std::string("file 0\n").size()));

    auto writeAll = [&] {
        removeTemporaries(dir.path);
        for (int i = 0; i < files; i++)
            writeFile(dir / names[i], olds[i]);
    };
    writeAll();
    Clock::time_point began = Clock::now();
    Started whole = startInPlace(dir.path, names);
    RunResult first = finishProgram(whole);
    ASSERT_EQ(first.status, 0) << first.err;
    Clock::duration run = Clock::now() - began;
    for (int i = 0; i < files; i++)
        ASSERT_TRUE(readLarge(dir / names[i]) == news[i]) << names[i];

    std::map<std::string, int> seen;
    constexpr int batchMoments = 12;
    for (int signal : {SIGKILL, SIGINT, SIGTERM}) {
        for (int k = 1; k <= batchMoments; k++) {
            writeAll();
            Started child = startInPlace(dir.path, names);
            std::this_thread::sleep_for(run * k / (batchMoments + 1));
            kill(child.pid, signal);
            int status = finishProgram(child).status;
            std::string at = std::string(strsignal(signal)) + " at " + std::to_string(k);
            ASSERT_TRUE(status == 0 || status == 128 + signal) << at << ": status " << status;

            std::vector<std::string> left = temps(dir.path);
            std::vector<std::string> temporaries;
            for (const auto &t : left)
                temporaries.push_back(readLarge(dir / t));
            if (signal != SIGKILL) {
                EXPECT_EQ(left, std::vector<std::string>{}) << at;
            }
            int oldCount = 0, newCount = 0, rescued = 0;
            for (int i = 0; i < files; i++) {
                std::string after = readLarge(dir / names[i]);
                if (after == olds[i]) {
                    oldCount++;
                } else if (after == news[i]) {
                    newCount++;
                } else {
                    EXPECT_EQ(signal, SIGKILL) << at << ": " << names[i] << " partly written";
                    EXPECT_TRUE(std::count(temporaries.begin(), temporaries.end(), news[i]) == 1)
                        << at << ": " << names[i] << "'s new text is in no temporary file";
                    rescued++;
                }
            }
            seen[std::string(strsignal(signal)) + ": " + std::to_string(oldCount) + " old, " +
                 std::to_string(newCount) + " new, " + std::to_string(rescued) +
                 " in a temporary file"]++;
        }
    }
    for (const auto &[outcome, count] : seen)
        std::printf("%3d  %s\n", count, outcome.c_str());
}

// Starts "spacefold -i f" in dir and stops it while it converts: its
// temporary file exists but is not yet complete, so finish has not begun.
// The stopped run, or none when the run got past the conversion before it
// could be stopped (it has been waited for then).
std::optional<Started> stopOnce(const std::string &dir, size_t convertedSize)
{
    Started child = startInPlace(dir, {"f"});
    std::vector<std::string> left;
    while ((left = temps(dir)).empty() || fileSizeBelow(dir + "/" + left[0], 1)) {
        if (hasEnded(child)) {
            finishProgram(child);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(child.pid, SIGSTOP);
    int status = 0;
    waitpid(child.pid, &status, WUNTRACED);
    if (fileSizeBelow(dir + "/" + left[0], convertedSize))
        return child;
    kill(child.pid, SIGCONT);
    finishProgram(child);
    return std::nullopt;
}

// Writes text to dir/f and stops a run on it while it converts, trying a
// few times from a fresh file; none when no run could be stopped in time.
std::optional<Started> stopWhileConverting(const std::string &dir, const std::string &text,
                                           size_t convertedSize)
{
    for (int attempt = 0; attempt < 5; attempt++) {
        removeTemporaries(dir);
        writeFile(dir + "/f", text);
        if (std::optional<Started> child = stopOnce(dir, convertedSize))
            return child;
    }
    return std::nullopt;
}

// Someone appends to the file while spacefold converts it: the addition
// stays, the converted text is dropped, and the run ends with status 1.
TEST_F(SpacefoldCrashCli, FileChangedDuringTheConversionIsNotReplaced)
{
    ASSERT_TRUE(newText != nullptr);
    ScratchDir dir(roomToRun);
    const std::string f = dir / "f";
    std::optional<Started> child = stopWhileConverting(dir.path, *oldText, newText->size());
    ASSERT_TRUE(child) << "the conversion never stopped in time";
    std::ofstream(f, std::ios::app) << "changed\n";
    kill(child->pid, SIGCONT);
    RunResult r = finishProgram(*child);

    EXPECT_EQ(r.err, "spacefold: \"f\": File changed while being converted: not replaced\n"
                     "0 files were converted.\n1 file was not converted.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(readLarge(f) == *oldText + "changed\n");
    EXPECT_EQ(temps(dir.path), std::vector<std::string>{});
}

// Someone who may write the directory puts a symbolic link to a victim file
// under the file's name, or under the temporary file's, while the file is
// converted. The victim is neither read nor written: the run converts the
// file it opened, or reports the name as changed.
TEST_F(SpacefoldCrashCli, LinksPutUnderTheNamesMeanwhileLeadNowhere)
{
    ASSERT_TRUE(newText != nullptr);
    const std::string secret = "the victim's private text\n";
    struct Case {
        const char *name;
        bool swapTemporary; // else the file's name
        std::string err;
        int status;
    } cases[] = {
        // Without a name of its own the converted text would not survive a
        // crash: the file is not emptied.
        {"a link renamed over the temporary file", true,
         "spacefold: \"f\": Error while moving a temporary file \"%s\"to file name \"f\": The "
         "temporary file was removed, replaced or cut short: Stale file handle: original file "
         "may be damaged or lost\n0 files were converted.\n1 file was not converted.\n",
         1},
        {"the file renamed away and a link put in its place", false,
         "spacefold: \"f\": File changed while being converted: not replaced\n"
         "0 files were converted.\n1 file was not converted.\n",
         1},
    };
    for (const auto &c : cases) {
        ScratchDir dir(roomToRun);
        const std::string f = dir / "f";
        writeFile(dir / "victim", secret);
        chmod((dir / "victim").c_str(), 0600);
        std::optional<Started> child = stopWhileConverting(dir.path, *oldText, newText->size());
        ASSERT_TRUE(child) << c.name << ": the conversion never stopped in time";
        std::string temporary = temps(dir.path).at(0);
        ASSERT_EQ(symlink("victim", (dir / "link").c_str()), 0);
        if (c.swapTemporary) {
            ASSERT_EQ(rename((dir / "link").c_str(), (dir / temporary).c_str()), 0);
        } else {
            ASSERT_EQ(rename(f.c_str(), (dir / "f.moved").c_str()), 0);
            ASSERT_EQ(rename((dir / "link").c_str(), f.c_str()), 0);
        }
        kill(child->pid, SIGCONT);
        RunResult r = finishProgram(*child);

        std::string err = c.err;
        if (auto at = err.find("%s"); at != std::string::npos)
            err.replace(at, 2, temporary);
        EXPECT_EQ(r.err, err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(readFile(dir / "victim"), secret) << c.name;
        if (c.swapTemporary) {
            EXPECT_TRUE(Mapped(f).text() == *oldText) << c.name << ": left as it was";
            EXPECT_TRUE(fs::is_symlink(dir / temporary)) << c.name << ": the link is left alone";
        } else {
            EXPECT_TRUE(Mapped(dir / "f.moved").text() == *oldText) << c.name;
            EXPECT_EQ(temps(dir.path), std::vector<std::string>{}) << c.name;
        }
    }
}

// A terminating signal in the middle of the conversion removes the partial
// temporary file; the run still ends by that signal.
TEST_F(SpacefoldCrashCli, SignalDuringTheConversionRemovesTheTemporaryFile)
{
    ASSERT_TRUE(newText != nullptr);
    for (int signal : {SIGTERM, SIGUSR1, SIGALRM, SIGPIPE}) {
        ScratchDir dir(roomToRun);
        const std::string f = dir / "f";
        std::optional<Started> child = stopWhileConverting(dir.path, *oldText, newText->size());
        ASSERT_TRUE(child) << strsignal(signal) << ": the conversion never stopped in time";
        kill(child->pid, signal);
        kill(child->pid, SIGCONT);
        EXPECT_EQ(finishProgram(*child).status, 128 + signal) << strsignal(signal);
        EXPECT_EQ(temps(dir.path), std::vector<std::string>{}) << strsignal(signal);
        EXPECT_TRUE(Mapped(f).text() == *oldText) << strsignal(signal);
    }
}

// The temporary file on another file system than the file: the kernel does
// not copy between them, and the copy back goes through a small buffer,
// whatever the file's size.
TEST_F(SpacefoldCrashCli, CopyBackBetweenFileSystemsTakesLittleMemory)
{
    ASSERT_TRUE(newText != nullptr);
    ScratchDir dir(roomToRun);
    ScratchDir elsewhere;
    struct stat here {
    }, there{};
    stat(dir.path.c_str(), &here);
    stat(elsewhere.path.c_str(), &there);
    if (here.st_dev == there.st_dev)
        GTEST_SKIP() << "TMPDIR and the large scratch directory are one file system";
    writeFile(dir / "f", *oldText);

    // The peak is read off the running program: a child's own count would
    // include the pages it shared with this large test before its exec.
    Started child = startInPlace(elsewhere.path, {dir / "f"});
    long peak = 0; // KiB
    while (!hasEnded(child)) {
        // Until its exec the child is a copy of this process.
        std::error_code ec;
        std::string proc = "/proc/" + std::to_string(child.pid);
        std::ifstream report(proc + "/status");
        bool execed = fs::read_symlink(proc + "/exe", ec) == fs::canonical(PROGRAM_PATH, ec);
        for (std::string line; execed && std::getline(report, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                peak = std::max(peak, std::strtol(line.c_str() + 6, nullptr, 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    RunResult r = finishProgram(child);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Mapped(dir / "f").text() == *newText);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 16 * 1024) << "peak resident KiB";
}

} // namespace

// Many small files in place, and the recovery after a run that SIGKILL cut
// off: every file ends with its old or its new text, and no temporary file
// or list is left.
class SpacefoldRecovery : public ::testing::Test
{
  protected:
    ScratchDir dir{64u << 20}; // in memory where it can be: syncs cost nothing
    std::vector<std::string> names, olds, news;
    RunOptions options;

    void makeFiles(int files, int lines)
    {
        std::string body;
        for (int i = 0; i < lines; i++)
            body += std::string(4 * (i % 4), ' ') + std::string("x = ") + std::to_string(i) +
                    ";    // c\n";
        RunResult r = runProgram(PROGRAM_PATH, {}, {.streams = {.in = body}, .env = noSpacing});
        ASSERT_EQ(r.status, 0) << r.err;
        for (int i = 0; i < files; i++) {
            // Each file's own first line tells the texts apart.
            std::string number = std::to_string(i);
            std::string head = std::string("file ") + number + "\n";
            names.push_back(std::string("f") + number);
            olds.push_back(head + body);
            news.push_back(head + r.out);
        }
        options.cwd = dir.path;
        options.env = noSpacing;
    }

    void writeAll()
    {
        for (const auto &name : namesMatching(dir.path, "repl*"))
            fs::remove(dir / name);
        for (size_t i = 0; i < names.size(); i++)
            writeFile(dir / names[i], olds[i]);
    }

    std::vector<std::string> inPlaceArgs() const
    {
        std::vector<std::string> args = {"-i"};
        args.insert(args.end(), names.begin(), names.end());
        return args;
    }

    // Recovers, then checks every file; at is the moment for the messages.
    // Returns how many files the recovery restored.
    int recoverAndCheck(const std::string &at)
    {
        RunResult r = runProgram(PROGRAM_PATH, {"--recover"}, options);
        EXPECT_EQ(r.status, 0) << at << ": " << r.err;
        int restored = 0;
        for (size_t i = 0; i < names.size(); i++) {
            std::string after = readFile(dir / names[i]);
            EXPECT_TRUE(after == olds[i] || after == news[i]) << at << ": " << names[i];
            restored +=
                r.err.find("\"" + names[i] + "\": new text restored\n") != std::string::npos;
        }
        EXPECT_EQ(namesMatching(dir.path, "repl*"), std::vector<std::string>{}) << at;
        return restored;
    }

    // How many file-system calls a whole in-place run over the files makes.
    int countCalls()
    {
        RunOptions counting = options;
        counting.env.push_back({"LD_PRELOAD", KILL_SHIM});
        counting.env.push_back({"KILLSHIM_COUNT", dir / "calls"});
        EXPECT_EQ(runProgram(PROGRAM_PATH, inPlaceArgs(), counting).status, 0);
        int calls = std::stoi(readFile(dir / "calls"));
        fs::remove(dir / "calls");
        return calls;
    }

    // The options of a run that SIGKILL ends at its k-th such call.
    RunOptions killedAt(int k) const
    {
        RunOptions killing = options;
        killing.env.push_back({"LD_PRELOAD", KILL_SHIM});
        killing.env.push_back({"KILLSHIM_AT", std::to_string(k)});
        return killing;
    }
};

// SIGKILL at each file-system call that the in-place run itself makes, in
// turn, over a batch of five files.
TEST_F(SpacefoldRecovery, KilledAtEachCallOfABatch)
{
    makeFiles(5, 200);
    writeAll();
    int calls = countCalls();
    ASSERT_GT(calls, 20);

    int killed = 0, restored = 0;
    for (int k = 1; k <= calls; k++) {
        writeAll();
        killed += runProgram(PROGRAM_PATH, inPlaceArgs(), killedAt(k)).status == 128 + SIGKILL;
        restored += recoverAndCheck(std::string("killed at call ") + std::to_string(k));
    }
    EXPECT_EQ(killed, calls);
    EXPECT_GT(restored, 0) << "no kill came between a file's truncation and its sync";
}

// SIGKILL at moments spread over a run of 300 files, two batches.
TEST_F(SpacefoldRecovery, KilledDuringARunOf300Files)
{
    makeFiles(300, 40);
    writeAll();
    auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(runProgram(PROGRAM_PATH, inPlaceArgs(), options).status, 0);
    auto run = std::chrono::steady_clock::now() - began;
    for (size_t i = 0; i < names.size(); i++)
        ASSERT_EQ(readFile(dir / names[i]), news[i]);

    constexpr int moments = 12;
    for (int k = 1; k <= moments; k++) {
        writeAll();
        Started child = startProgram(PROGRAM_PATH, inPlaceArgs(), options);
        std::this_thread::sleep_for(run * k / (moments + 1));
        kill(child.pid, SIGKILL);
        finishProgram(child);
        recoverAndCheck(std::string("SIGKILL at ") + std::to_string(k) + "/" +
                        std::to_string(moments + 1));
    }
}

// A file of 64 MiB or more ends the batch it is in, also when its converted
// text is smaller: it is copied back and synced before the next file is
// emptied.
TEST_F(SpacefoldRecovery, LargeFileEndsItsBatch)
{
    std::string large;
    while (large.size() < (size_t{70} << 20))
        large += "a   b\n";
    writeFile(dir / "large", large);
    writeFile(dir / "small", "c   d\n");
    options.cwd = dir.path;
    options.env = noSpacing;
    options.env.push_back({"LD_PRELOAD", KILL_SHIM});
    options.env.push_back({"KILLSHIM_TRACE", dir / "trace"});
    RunResult r = runProgram(PROGRAM_PATH, {"-i", "large", "small"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "small"), "c\td\n");
    std::string trace = readFile(dir / "trace");
    size_t largeSynced = trace.find("fsync file\n"), smallEmptied = trace.find("ftruncate 6\n");
    ASSERT_NE(smallEmptied, std::string::npos) << trace;
    EXPECT_LT(largeSynced, smallEmptied) << trace;
}

// A run cut off leaves its list: the next in-place run there stops before
// it touches anything, until a recovery settles the files. A list that a
// recovery would not trust (here one others may write) stops nothing.
TEST_F(SpacefoldRecovery, ACutOffRunStopsTheNextUntilRecovered)
{
    makeFiles(3, 200);
    writeAll();
    int calls = countCalls();
    writeAll();
    ASSERT_EQ(runProgram(PROGRAM_PATH, inPlaceArgs(), killedAt(calls / 2)).status, 128 + SIGKILL);
    std::vector<std::string> left;
    for (const auto &name : names)
        left.push_back(readFile(dir / name));

    RunResult r = runProgram(PROGRAM_PATH, inPlaceArgs(), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "spacefold: a run in this directory was cut off: run spacefold --recover "
                     "first\n");
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_EQ(readFile(dir / names[i]), left[i]) << names[i];

    recoverAndCheck("after the refused run");
    writeFile(dir / "replListZz99Zz", "");
    struct stat planted = statOf(dir / "replListZz99Zz");
    writeFile(dir / "replListZz99Zz",
              "L " + std::to_string(planted.st_dev) + " " + std::to_string(planted.st_ino) + "\n");
    chmod((dir / "replListZz99Zz").c_str(), 0660);
    r = runProgram(PROGRAM_PATH, inPlaceArgs(), options);
    EXPECT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_EQ(readFile(dir / names[i]), news[i]) << names[i];
}
