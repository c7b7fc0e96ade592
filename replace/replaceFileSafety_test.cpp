// Tests of the in-place replacement against crashes and interference: the
// order of the syncs, signals, and what someone else does to the names and
// files meanwhile.
#include "replace/replaceTests.h"

#include <gtest/gtest.h>

#include <algorithm>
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
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace
{

using ReplaceFile = Scratch;

// Someone else's change made during the conversion is kept: the converted
// text, made from the old contents, is dropped. Reading the file is no change.
TEST_F(ReplaceFile, FileChangedMeanwhileIsNotReplaced)
{
    const char *changed = "(10) File changed while being converted: not replaced";
    auto withTimesOf = [](const char *path, const struct stat &st) {
        timespec t[2] = {st.st_atim, st.st_mtim};
        utimensat(AT_FDCWD, path, t, 0);
    };
    struct Case {
        const char *name;
        std::function<void()> change;
        const char *message;
        const char *after; // contents of "f" afterwards, null: absent
    } cases[] = {
        {"read meanwhile", [] { readFile("f"); }, nullptr, "converted\n"},
        {"appended to", [] { std::ofstream("f", std::ios::app) << "more\n"; }, changed,
         "the original\nmore\n"},
        {"modification time one nanosecond later",
         [] { setTimes("f", 1000000000, 1100000000, 501); }, changed, "the original\n"},
        {"another file of the same size and times renamed over it",
         [&] {
             writeFile("g", "THE ORIGINAL\n");
             withTimesOf("g", statOf("f"));
             std::rename("g", "f");
         },
         changed, "THE ORIGINAL\n"},
        {"removed", [] { std::remove("f"); }, changed, nullptr},
    };
    for (const auto &c : cases) {
        writeFile("f", original);
        setTimes("f", 1000000000, 1100000000, 500);
        ASSERT_EQ(startAndWrite("f", "converted\n"), "(null)") << c.name;
        c.change();
        EXPECT_EQ(finish(), str(c.message)) << c.name;
        EXPECT_EQ(replaceFileDamagedOriginal(), 0) << c.name;
        if (c.after == nullptr)
            EXPECT_FALSE(std::filesystem::exists("f")) << c.name;
        else
            EXPECT_EQ(readFile("f"), c.after) << c.name;
        EXPECT_EQ(temps("."), std::vector<std::string>{}) << c.name;
        std::remove("f");
    }
}

// Someone who may write the directories renames things between two steps
// of a finish: whatever comes under the names, the replacement writes only
// the file it opened and reads only the temporary file it made.
TEST_F(ReplaceFile, NamesSwappedMeanwhileLeadNowhere)
{
    struct Case {
        const char *name;
        Fault swap;
        std::string message; // "%s" stands for the temporary file's name
        const char *moved;   // what "f.moved" holds, null: absent
        const char *f;       // what "f" leads to (the victim when a link)
        const char *kept;    // what the temporary file holds, null: removed
    } cases[] = {
        // The file got the new text; its name leads elsewhere now. (The
        // finish compares it before the copy backs, then right before the
        // file is emptied: the swap follows the second.)
        {"the file's name, after it was compared", Fault::swapName,
         "(15) File replaced during the copy back: the converted text is in \"%s\"", "converted\n",
         "secret\n", "converted\n"},
        // Without a name of its own the new text would not survive a crash:
        // the file is not emptied.
        {"the temporary file's name, after its sync", Fault::swapTemporary,
         "(5) Error while moving a temporary file \"%s\"to file name \"f\": The temporary file "
         "was removed, replaced or cut short: Stale file handle: original file may be damaged or "
         "lost",
         nullptr, "the original\n", nullptr},
    };
    for (const auto &c : cases) {
        writeFile("victim", "secret\n");
        writeFile("f", original);
        ASSERT_EQ(startAndWrite("f", "converted\n"), "(null)") << c.name;
        std::vector<std::string> made = temps(".");
        ASSERT_EQ(made.size(), 1u);
        seam.fault = c.swap;
        seam.swapNameAt = 2;
        std::string expected = c.message;
        expected.replace(expected.find("%s"), 2, made[0]);
        EXPECT_EQ(finish(), expected) << c.name;
        EXPECT_EQ(seam.fault, Fault::none) << c.name << ": the swap happened";
        EXPECT_EQ(readFile("victim"), "secret\n") << c.name;
        EXPECT_EQ(readFile("f"), c.f) << c.name;
        if (c.moved != nullptr) {
            EXPECT_EQ(readFile("f.moved"), c.moved) << c.name;
        }
        for (const auto &t : temps(".")) {
            if (c.kept != nullptr && !std::filesystem::is_symlink(t))
                EXPECT_EQ(readFile(t), c.kept) << c.name;
            else
                EXPECT_TRUE(std::filesystem::is_symlink(t)) << c.name << ": only the planted link";
            std::remove(t.c_str());
        }
        for (const char *name : {"f", "f.moved", "victim"})
            std::remove(name);
        removeLists();
    }
}

// Each name on the way to the file is opened once (a link's text is a
// name too), the temporary file's never: mkstemp opens it.
TEST_F(ReplaceFile, NamesAreOpenedOnce)
{
    writeFile("f", original);
    EXPECT_EQ(symlink("f", "link"), 0);
    for (const char *name : {"f", "link"}) {
        seam = Seam{};
        ASSERT_EQ(startAndWrite(name, "converted\n"), "(null)");
        std::string temporary = temps(".").at(0);
        ASSERT_EQ(finish(), "(null)");
        std::vector<std::string> byName;
        for (const auto &o : seam.opened)
            if (o.rfind("/proc/", 0) != 0 && o != ".")
                byName.push_back(o);
        std::vector<std::string> expected = {name};
        if (std::string(name) == "link")
            expected.push_back("f");
        EXPECT_EQ(byName, expected) << name;
        EXPECT_EQ(std::count(seam.opened.begin(), seam.opened.end(), temporary), 0) << name;
    }
}

// The order that keeps the new text safe through a power cut: the temporary
// file's data, then its name, are durable before the file is emptied; the
// restored times go to the disk with the text; the temporary file goes last,
// and its removal is made durable too.
TEST_F(ReplaceFile, DurableInOrder)
{
    struct Case {
        int preserve;
        std::vector<std::string> log;
    } cases[] = {
        // The temporary file's and the list's data, the directory; then the
        // file; then the temporary file's and the list's removal.
        {0,
         {"fdatasync", "fdatasync", "fsync directory", "truncate", "fsync file", "unlink", "unlink",
          "fsync directory"}},
        {1,
         {"fdatasync", "fdatasync", "fsync directory", "truncate", "futimens", "fsync file",
          "unlink", "unlink", "fsync directory"}},
    };
    for (const auto &c : cases) {
        writeFile("f", original);
        ASSERT_EQ(startAndWrite("f", "converted\n", c.preserve), "(null)");
        seam.log.clear();
        ASSERT_EQ(finish(), "(null)");
        // The temporary file, the list and the directory are synced
        // together, in any order.
        if (seam.log.size() >= 3)
            std::sort(seam.log.begin(), seam.log.begin() + 3);
        EXPECT_EQ(seam.log, c.log) << "preserve " << c.preserve;
    }
}

// Without /proc the file is opened by name once more, and must be the one
// checked at start.
TEST_F(ReplaceFile, WithoutProcTheNameMustLeadToTheSameFile)
{
    writeFile("f", original);
    seam.fault = Fault::noProc;
    ASSERT_EQ(startAndWrite("f", "converted\n"), "(null)");
    EXPECT_NE(replaceFileInput(), nullptr);
    EXPECT_EQ(std::count(seam.opened.begin(), seam.opened.end(), "f"), 2) << "by name again";
    // ... neither through a link nor into a FIFO's or device's open.
    auto again = std::find(std::find(seam.opened.begin(), seam.opened.end(), "f") + 1,
                           seam.opened.end(), "f");
    ASSERT_NE(again, seam.opened.end());
    int flags = seam.openFlags.at(static_cast<size_t>(again - seam.opened.begin()));
    EXPECT_EQ(flags & (O_NOFOLLOW | O_NONBLOCK), O_NOFOLLOW | O_NONBLOCK);
    EXPECT_EQ(finish(), "(null)");
    EXPECT_EQ(readFile("f"), "converted\n");
}

// Without /proc, a name that is a symbolic link to a regular file is
// followed again by the reopen, as through /proc (-i and --check alike),
// and leads to the file resolved; the link stays a link.
TEST_F(ReplaceFile, WithoutProcALinkIsFollowedToItsFile)
{
    writeFile("f", original);
    ASSERT_EQ(symlink("f", "link"), 0);
    seam.fault = Fault::noProc;
    ASSERT_EQ(startAndWrite("link", "converted\n"), "(null)");
    EXPECT_NE(replaceFileInput(), nullptr);
    EXPECT_EQ(finish(), "(null)");
    EXPECT_EQ(readFile("f"), "converted\n");
    EXPECT_TRUE(std::filesystem::is_symlink("link"));
    struct stat st;
    const char *reason = nullptr;
    int fd = resolveForReading("link", &st, &reason);
    EXPECT_GE(fd, 0) << str(reason) << ": " << std::strerror(errno);
    EXPECT_EQ(st.st_ino, statOf("f").st_ino);
    if (fd >= 0)
        close(fd);
}

// A symbolic link planted by a third user does not lead root into a file
// that is neither root's nor the link owner's; links of the caller, or of
// the file's owner, are followed.
TEST_F(ReplaceFile, LinksOfOtherUsers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving links to other owners needs root";
    struct Case {
        const char *name;
        uid_t linkOwner, fileOwner;
        const char *message;
        bool onTheWay = false; // a link to the file's directory: "link/target"
    } cases[] = {
        {"the caller's link to another's file", 0, 65534, nullptr},
        {"a link of the file's owner", 65534, 65534, nullptr},
        {"another user's link to the caller's file", 65534, 0,
         "(1) symbolic link owned by another user"},
        {"a third user's link", 65533, 65534, "(1) symbolic link owned by another user"},
        {"another user's link to the caller's directory, on the way", 65534, 0,
         "(1) symbolic link owned by another user", true},
        {"a link of the directory's owner, on the way", 65534, 65534, nullptr, true},
        {"the caller's link to another's directory, on the way", 0, 65534, nullptr, true},
    };
    for (const auto &c : cases) {
        const char *file = c.onTheWay ? "dir/target" : "target";
        if (c.onTheWay) {
            ASSERT_EQ(mkdir("dir", 0755), 0);
            ASSERT_EQ(chown("dir", c.fileOwner, c.fileOwner), 0);
        }
        writeFile(file, original);
        ASSERT_EQ(chown(file, c.fileOwner, c.fileOwner), 0);
        EXPECT_EQ(symlink(c.onTheWay ? "dir" : "target", "link"), 0);
        ASSERT_EQ(lchown("link", c.linkOwner, c.linkOwner), 0);
        std::string message = startAndWrite(c.onTheWay ? "link/target" : "link", "converted\n");
        EXPECT_EQ(message, str(c.message == nullptr ? "(null)" : c.message)) << c.name;
        if (c.message == nullptr) {
            EXPECT_EQ(finish(), "(null)") << c.name;
            EXPECT_EQ(readFile(file), "converted\n") << c.name;
        } else {
            EXPECT_EQ(readFile(file), original) << c.name;
            EXPECT_EQ(temps("."), std::vector<std::string>{}) << c.name;
        }
        std::remove("link");
        std::remove(file);
        rmdir("dir");
    }
}

// The signals that end a program by default wait while the original is
// being rewritten; the caller's own mask comes back, whatever the outcome.
volatile sig_atomic_t temporaryThereWhenCaught;
char temporaryName[sizeof "replFileXXXXXX"];

void onSignal(int number)
{
    caught = number;
    temporaryThereWhenCaught = access(temporaryName, F_OK) == 0;
}

TEST_F(ReplaceFile, SignalsRaisedDuringTheMoveWaitForItsEnd)
{
    struct Case {
        int number;
        bool heldBack;
    } cases[] = {
        {SIGHUP, true},  {SIGINT, true},  {SIGQUIT, true},   {SIGTERM, true},   {SIGUSR1, true},
        {SIGUSR2, true}, {SIGALRM, true}, {SIGVTALRM, true}, {SIGPROF, true},   {SIGXCPU, true},
        {SIGXFSZ, true}, {SIGPIPE, true}, {SIGRTMIN, true},  {SIGWINCH, false}, {SIGCHLD, false},
    };
    for (const auto &c : cases) {
        struct sigaction handler {
        }, before{};
        handler.sa_handler = onSignal;
        sigaction(c.number, &handler, &before);
        caught = 0;
        writeFile("f", original);
        ASSERT_EQ(startAndWrite("f", "converted\n"), "(null)");
        std::strcpy(temporaryName, temps(".").at(0).c_str());
        seam.raiseOnWrite = c.number;
        std::string message = finish();
        bool caughtAtOnce = seam.caughtWhenRaised;
        seam = Seam{};
        sigaction(c.number, &before, nullptr);

        EXPECT_EQ(message, "(null)") << strsignal(c.number);
        EXPECT_EQ(caught, c.number)
            << strsignal(c.number) << ": delivered by the time finish returns";
        EXPECT_EQ(caughtAtOnce, !c.heldBack) << strsignal(c.number);
        EXPECT_EQ(temporaryThereWhenCaught != 0, !c.heldBack)
            << strsignal(c.number) << ": the temporary file is gone first";
        EXPECT_EQ(readFile("f"), "converted\n") << strsignal(c.number);
    }
}

TEST_F(ReplaceFile, FinishRestoresTheCallersSignalMask)
{
    const int watched[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGALRM, SIGPIPE, SIGWINCH};
    const std::vector<int> masks[] = {{}, {SIGUSR1}, {SIGINT}, {SIGHUP, SIGINT, SIGQUIT, SIGTERM}};
    struct Outcome {
        const char *name;
        Fault fault;
        const char *messageStart;
    } outcomes[] = {
        {"success", Fault::none, "(null)"},
        {"failed copy back", Fault::writeOriginal, "(5)"},
        {"temporary file not synced", Fault::syncTemporary, "(9)"},
    };
    sigset_t saved;
    sigprocmask(SIG_SETMASK, nullptr, &saved);
    for (const auto &mask : masks) {
        for (const auto &o : outcomes) {
            sigset_t set;
            sigemptyset(&set);
            for (int number : mask)
                sigaddset(&set, number);
            writeFile("f", std::string(100000, 'o'));
            ASSERT_EQ(startAndWrite("f", std::string(100000, 'n')), "(null)");
            sigprocmask(SIG_SETMASK, &set, nullptr);
            seam.fault = o.fault;
            std::string message = finish();
            sigset_t after;
            sigprocmask(SIG_SETMASK, &saved, &after);
            seam = Seam{};
            EXPECT_EQ(message.rfind(o.messageStart, 0), 0u) << o.name << ": " << message;
            for (int number : watched)
                EXPECT_EQ(sigismember(&after, number), sigismember(&set, number))
                    << o.name << ", " << mask.size() << " blocked: " << strsignal(number);
            for (const auto &t : temps("."))
                std::remove(t.c_str());
        }
    }
}

// What must hold is checked right before the file is emptied: a change made
// after the finish began, a temporary file cut short after its sync, or no
// memory for the copy leaves the file as it was.
TEST_F(ReplaceFile, LastChecksBeforeTheFileIsEmptied)
{
    struct Case {
        const char *name;
        Fault fault;
        std::string message; // "%s" stands for the temporary file's name
        std::string file;    // what "f" holds afterwards
        const char *kept;    // what the temporary file holds, null: removed
    } cases[] = {
        {"someone appends to the file as the copy back begins", Fault::appendOnHold,
         "(10) File changed while being converted: not replaced", original + "appended\n", nullptr},
        {"someone cuts the temporary file short after its sync", Fault::cutTemporary,
         "(5) Error while moving a temporary file \"%s\"to file name \"f\": The temporary file "
         "was removed, replaced or cut short: Stale file handle: original file may be damaged or "
         "lost",
         original, "con"},
        {"no memory for the copy", Fault::noCopyMemory,
         "(5) Error while moving a temporary file \"%s\"to file name \"f\": Cannot get memory for "
         "move buffer: Cannot allocate memory: original file may be damaged or lost",
         original, "converted\n"},
    };
    for (const auto &c : cases) {
        seam = Seam{};
        writeFile("f", original);
        ASSERT_EQ(startAndWrite("f", "converted\n"), "(null)") << c.name;
        std::vector<std::string> made = temps(".");
        ASSERT_EQ(made.size(), 1u);
        seam.fault = c.fault;
        std::string message = finish();
        int damaged = replaceFileDamagedOriginal();
        seam = Seam{};
        std::string expected = c.message;
        if (auto at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, made[0]);
        EXPECT_EQ(message, expected) << c.name;
        EXPECT_EQ(damaged, 0) << c.name;
        EXPECT_EQ(readFile("f"), c.file) << c.name;
        if (c.kept != nullptr)
            EXPECT_EQ(readFile(made[0]), c.kept) << c.name;
        else
            EXPECT_EQ(temps("."), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(lists("."), std::vector<std::string>{}) << c.name;
        std::remove(made[0].c_str());
    }
}

// A terminating signal that comes right after a temporary file is made
// waits until the file is registered for removal: none is left behind.
TEST_F(ReplaceFile, SignalAsTheTemporaryIsMadeLeavesNothing)
{
    writeFile("f", original);
    EXPECT_EXIT(
        {
            seam.raiseAfterMkstemp = true;
            FILE *out = nullptr;
            replaceFile("f", "w", 0, &out);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(temps("."), std::vector<std::string>{});
    EXPECT_EQ(lists("."), std::vector<std::string>{});
    EXPECT_EQ(readFile("f"), original);
}

} // namespace
