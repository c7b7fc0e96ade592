// Tests of batches: many replacements finished together.
#include "replace/replaceTests.h"
#include "replace/tempList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace
{

using ReplaceFile = Scratch;

// A batch: files finished together, the first n of them at a time, each
// result asked for by the slot its start gave; the same file twice in one
// batch (here under a second name) is refused until the batch that holds it
// is finished.
TEST_F(ReplaceFile, BatchesFinishTheirFirstFiles)
{
    for (const char *name : {"f", "g", "h"})
        writeFile(name, original);
    EXPECT_EQ(symlink("h", "link"), 0);
    std::map<std::string, int> slot; // each start's, by name
    auto start = [&slot](const char *name, const char *text) {
        FILE *out = nullptr, *in = nullptr;
        const char *started = replaceBatchStart(name, "w", 0, &out, &in, &slot[name]);
        if (started == nullptr) {
            EXPECT_NE(in, nullptr) << name;
            std::fputs(text, out);
        }
        return str(started);
    };
    EXPECT_EQ(start("f", "F\n"), "(null)");
    EXPECT_EQ(start("g", "G\n"), "(null)");
    EXPECT_EQ(start("h", "H\n"), "(null)");
    EXPECT_EQ(start("link", "again\n"), "(12) The file is already in this batch");
    EXPECT_EQ(replaceBatchCount(), 3);
    EXPECT_EQ(temps(".").size(), 3u);

    replaceBatchFinish(2);
    int damaged = -1;
    EXPECT_EQ(str(replaceBatchResult(slot["f"], &damaged)), "(null)");
    EXPECT_EQ(damaged, 0);
    EXPECT_EQ(str(replaceBatchResult(slot["g"], &damaged)), "(null)");
    EXPECT_EQ(str(replaceBatchResult(slot["h"], &damaged)), "(8) No file replacement is open");
    EXPECT_EQ(readFile("f"), "F\n");
    EXPECT_EQ(readFile("g"), "G\n");
    EXPECT_EQ(readFile("h"), original) << "still open";
    EXPECT_EQ(replaceBatchCount(), 1);

    EXPECT_EQ(start("f", "F again\n"), "(null)");
    replaceBatchDrop();
    EXPECT_EQ(readFile("f"), "F\n") << "dropped";
    EXPECT_EQ(str(replaceBatchResult(slot["f"], &damaged)), "(8) No file replacement is open");
    replaceBatchFinish(replaceBatchCount());
    EXPECT_EQ(str(replaceBatchResult(slot["h"], &damaged)), "(null)");
    EXPECT_EQ(readFile("h"), "H\n");
    EXPECT_EQ(replaceBatchCount(), 0);
    EXPECT_EQ(temps("."), std::vector<std::string>{});
}

// A batch holds replaceBatchMax replacements: a start beyond them is
// refused with a text of its own, and makes nothing.
TEST_F(ReplaceFile, AFullBatchSaysSo)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 3 * replaceBatchMax)
        GTEST_SKIP() << "a full batch needs two descriptors a file";
    auto start = [](int i) {
        FILE *out = nullptr, *in = nullptr;
        int slot = -1;
        // Appended: g++ 12 at -O2 takes "f" + a temporary for an overlapping copy.
        std::string name = "f";
        name += std::to_string(i);
        writeFile(name, original);
        return str(replaceBatchStart(name.c_str(), "w", 0, &out, &in, &slot));
    };
    int started = 0;
    while (started < replaceBatchMax && start(started) == "(null)")
        started++;
    EXPECT_EQ(started, replaceBatchMax);
    EXPECT_EQ(start(replaceBatchMax), "(19) The batch is full: finish it, then start again");
    EXPECT_EQ(temps(".").size(), static_cast<size_t>(started));
    while (replaceBatchCount() > 0)
        replaceBatchDrop();
    EXPECT_EQ(temps("."), std::vector<std::string>{});
}

// A list that runs out of room part of the way through a line: that file is
// not converted, and no line is appended to the torn one, which would make
// the list one that no recovery trusts; a file started after it and left
// emptied by a copy back that failed is then recovered.
TEST_F(ReplaceFile, AListLineTornByAFullFileSystem)
{
    const std::string noRoom = "(9) Error while writing the temporary file: No space left on "
                               "device: original file unchanged";
    struct Row {
        const char *name;
        size_t room;       // bytes of the list's next line that fit
        bool cutFails;     // the torn line cannot be cut back
        std::string third; // the next start's result
    } rows[] = {
        {"a torn line is cut back", 10, false, "(null)"},
        {"a torn line that cannot be cut back: nothing more is listed", 10, true, noRoom},
    };
    for (const auto &row : rows) {
        for (const char *name : {"a", "b", "c"})
            writeFile(name, original);
        auto start = [](const char *name, const std::string &text) {
            FILE *out = nullptr, *in = nullptr;
            int slot = -1;
            const char *started = replaceBatchStart(name, "w", 0, &out, &in, &slot);
            if (started == nullptr)
                std::fputs(text.c_str(), out);
            return str(started);
        };
        // Listed before the torn line; its new text is the old one, so the
        // finish leaves it untouched.
        EXPECT_EQ(start("a", original), "(null)") << row.name;
        seam.listRoom = row.room;
        if (row.cutFails)
            seam.fault = Fault::truncateOriginal; // the next ftruncate: the list's
        EXPECT_EQ(start("b", "B\n"), noRoom) << row.name;
        seam.listRoom = SIZE_MAX;
        seam.fault = Fault::none;
        EXPECT_EQ(start("c", "C\n"), row.third) << row.name;
        seam.fault = Fault::writeOriginal; // c is left emptied, its list kept
        replaceBatchFinish(replaceBatchCount());
        seam.fault = Fault::none;
        if (row.third == "(null)") {
            EXPECT_EQ(readFile("c"), "") << row.name;
            ASSERT_EQ(replaceRecover(), 1) << row.name;
            int outcome = -1;
            const char *message = nullptr;
            EXPECT_EQ(str(replaceRecoverResult(0, &outcome, &message)), "c") << row.name;
            EXPECT_EQ(outcome, replaceRecoverRestored) << row.name << ": " << str(message);
            EXPECT_EQ(readFile("c"), "C\n") << row.name;
        } else {
            EXPECT_EQ(readFile("c"), original) << row.name;
        }
        EXPECT_EQ(readFile("a"), original) << row.name;
        EXPECT_EQ(readFile("b"), original) << row.name;
        EXPECT_EQ(namesMatching(".", "repl*"), std::vector<std::string>{}) << row.name;
    }
}

// Starts a batch replacement of each file, as it is, with "converted\n" as
// its new text; returns the temporary file of the first.
std::string startConverted(std::initializer_list<const char *> names)
{
    std::string first;
    for (const char *name : names) {
        writeFile(name, original);
        FILE *out = nullptr, *in = nullptr;
        int slot = -1;
        EXPECT_EQ(replaceBatchStart(name, "w", 0, &out, &in, &slot), nullptr) << name;
        if (out != nullptr)
            std::fputs("converted\n", out);
        if (first.empty() && !temps(".").empty())
            first = temps(".")[0];
    }
    return first;
}

// The entries of the one list here, as a recovery reads them now.
std::vector<ListEntry> listedNow()
{
    ListText listed;
    const std::vector<std::string> lists = namesMatching(".", "replList*");
    EXPECT_EQ(lists.size(), 1u);
    if (lists.size() == 1) {
        EXPECT_EQ(readList(readFile(lists[0]), &listed), ListReading::whole);
    }
    return listed.entries;
}

// Whether done() comes true within 3 s, asked every 10 ms: f's copy back
// may run on another thread, not yet at its look.
bool soon(const std::function<bool()> &done)
{
    for (int tries = 0; tries < 300; tries++) {
        if (done())
            return true;
        usleep(10000);
    }
    return done();
}

// A file that its finish does not empty (changed since its start, or its
// temporary file not intact) is listed so before any other file of the
// batch is emptied: a crash during their copy back finds it as never
// emptied, not as one whose copy back was cut off. One changed only as its
// own copy back looks at it is listed so at once, while the others may
// still be copied back. A recovery after the batch leaves it as it is,
// though the list had given its whole text.
TEST_F(ReplaceFile, FileNotEmptiedIsLeftByALaterRecovery)
{
    const auto renameAway = [](auto &) {
        std::rename("f", "f.moved");
        writeFile("f", "mine\n");
    };
    struct LeftCase {
        const char *name;
        std::function<void(const std::string &temporary)> since;
        std::string f; // what f holds afterwards
        // The change comes as f's copy back looks its name up (the
        // finish's second lookup, the first coming before any copy back);
        // else before the finish.
        bool atItsCopyBack = false;
    } cases[] = {
        {"written to, shorter than its new text", [](auto &) { writeFile("f", "x\n"); }, "x\n"},
        {"renamed away, another file under its name", renameAway, "mine\n"},
        {"its temporary file replaced by a link",
         [](const std::string &temporary) {
             EXPECT_EQ(symlink("elsewhere", "link"), 0);
             std::rename("link", temporary.c_str());
         },
         original},
        {"renamed away as its own copy back looks", renameAway, "mine\n", true},
    };
    for (const auto &c : cases) {
        const std::string temporary = startConverted({"f", "g"});
        std::atomic<int> lookups{0};
        if (c.atItsCopyBack)
            seam.beforeLookup = [&](const char *path) {
                if (std::strcmp(path, "f") == 0 && ++lookups == 2)
                    c.since(temporary);
            };
        else
            c.since(temporary);
        seam.fault = Fault::writeOriginal; // g is left emptied, the list kept
        off_t fWhileCopying = 0;
        seam.whileWriting = [&] {
            soon([&] {
                for (const ListEntry &e : listedNow())
                    if (e.name == "f")
                        fWhileCopying = e.newSize;
                return fWhileCopying == -1;
            });
        };
        replaceBatchFinish(replaceBatchCount());
        seam.fault = Fault::none;
        seam.beforeLookup = nullptr;
        EXPECT_EQ(fWhileCopying, -1) << c.name << ": f's whole text listed as g was copied back";
        int count = replaceRecover();
        for (int i = 0; i < count; i++) {
            int outcome = -1;
            const char *message = nullptr;
            std::string name = str(replaceRecoverResult(i, &outcome, &message));
            EXPECT_EQ(outcome, name == "g" ? replaceRecoverRestored : replaceRecoverOld)
                << c.name << ": " << name << ": " << str(message);
        }
        EXPECT_EQ(readFile("f"), c.f) << c.name;
        EXPECT_EQ(readFile("g"), "converted\n") << c.name;
        EXPECT_EQ(namesMatching(".", "replList*"), std::vector<std::string>{}) << c.name;
        for (const auto &name : namesMatching(".", "*"))
            std::filesystem::remove_all(name);
    }
}

// A changed file that a full list cannot take again as never emptied loses
// its temporary file before other files of the batch are emptied: a crash
// during their copy back then finds it gone, and a recovery leaves the file
// as it is, where it would have copied the new text over a file emptied by
// someone meanwhile.
TEST_F(ReplaceFile, ChangedFileThatAFullListCannotTakeLosesItsTemporary)
{
    struct FullCase {
        const char *name;
        int lookup; // the lookup of f's name before which the list fills up
        std::function<void()> change;
        std::string f; // what f holds afterwards
    } cases[] = {
        {"emptied before the finish", 1, [] {}, ""},
        {"renamed away as its own copy back looks", 2,
         [] {
             std::rename("f", "f.moved");
             writeFile("f", "mine\n");
         },
         "mine\n"},
    };
    for (const auto &c : cases) {
        const std::string temporary = startConverted({"f", "g"});
        if (c.lookup == 1)
            writeFile("f", "");
        std::atomic<int> lookups{0};
        seam.beforeLookup = [&](const char *path) {
            if (std::strcmp(path, "f") == 0 && ++lookups == c.lookup) {
                seam.listRoom = 0; // the whole texts are listed by now
                c.change();
            }
        };
        seam.fault = Fault::writeOriginal; // g is left emptied, the list kept
        bool temporaryThere = true;
        seam.whileWriting = [&] { temporaryThere = !soon([&] { return !fileExists(temporary); }); };
        seam.log.clear();
        replaceBatchFinish(replaceBatchCount());
        const std::vector<std::string> steps = seam.log;
        seam = Seam{};
        EXPECT_FALSE(temporaryThere) << c.name << ": f's temporary file as g was copied back";
        if (c.lookup == 1) { // its removal is on the disk before g is emptied
            const auto removed = std::find(steps.begin(), steps.end(), "unlink");
            const auto emptied = std::find(removed, steps.end(), "truncate");
            EXPECT_NE(std::find(removed, emptied, "fsync directory"), emptied) << c.name;
        }
        replaceRecover();
        EXPECT_EQ(readFile("f"), c.f) << c.name;
        EXPECT_EQ(readFile("g"), "converted\n") << c.name;
        EXPECT_EQ(namesMatching(".", "repl*"), std::vector<std::string>{}) << c.name;
        for (const auto &name : namesMatching(".", "*"))
            std::filesystem::remove_all(name);
    }
}

// A batch finished in part keeps its list for the files still open: the
// finished ones are listed as asking nothing more of a recovery, so that
// one edited after a crash is not taken for a file whose new text was lost.
TEST_F(ReplaceFile, FilesFinishedBeforeTheRestAskNothingOfARecovery)
{
    startConverted({"f", "h"});
    replaceBatchFinish(1);
    EXPECT_EQ(readFile("f"), "converted\n");
    for (const ListEntry &e : listedNow()) // h still holds the list
        EXPECT_EQ(e.newSize, -1) << e.name;
    replaceBatchFinish(1);
    EXPECT_EQ(readFile("h"), "converted\n");
    EXPECT_EQ(namesMatching(".", "repl*"), std::vector<std::string>{});
}

} // namespace
