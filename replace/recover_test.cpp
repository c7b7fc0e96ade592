// Tests of recovery after a run that a crash cut off: the lists and
// temporary files are written here by hand, the file is put in the state
// the crash (and then the user) left, and recovery must settle it, or leave
// it as it is and say so.
#include "replace/replaceTests.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

using Recovery = Scratch;

const std::string oldText = "        old text\n    more\n";
const std::string newText = "\t\told text\n\tmore\n";
constexpr char temporary[] = "replFileAb12Cd", list[] = "replListAb12Cd";

timespec birthOf(const std::string &path)
{
    struct statx stx;
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &stx) != 0 ||
        (stx.stx_mask & STATX_BTIME) == 0)
        return {};
    return {static_cast<time_t>(stx.stx_btime.tv_sec), static_cast<long>(stx.stx_btime.tv_nsec)};
}

// A list's lines, as a run writes them.
std::string headLine(const struct stat &l)
{
    return "L " + std::to_string(l.st_dev) + " " + std::to_string(l.st_ino) + "\n";
}

std::string startLine(const std::string &name, const struct stat &ts, const struct stat &st,
                      timespec born, bool preserve)
{
    char head[512];
    std::snprintf(head, sizeof head, "T %s %ju %ju %ju %ju %jd %ld %o %jd %jd %ld %jd %ld %d ",
                  temporary, std::uintmax_t{ts.st_dev}, std::uintmax_t{ts.st_ino},
                  std::uintmax_t{st.st_dev}, std::uintmax_t{st.st_ino}, std::intmax_t{born.tv_sec},
                  born.tv_nsec, st.st_mode & 07777u, std::intmax_t{st.st_size},
                  std::intmax_t{st.st_atim.tv_sec}, st.st_atim.tv_nsec,
                  std::intmax_t{st.st_mtim.tv_sec}, st.st_mtim.tv_nsec, preserve ? 1 : 0);
    std::string line = head;
    for (char c : name)
        line += c == '\\'   ? std::string("\\\\")
                : c == '\n' ? std::string("\\n")
                            : std::string(1, c);
    return line + "\n";
}

std::string wholeLine(size_t size)
{
    return std::string("S ") + temporary + " " + std::to_string(size) + "\n";
}

// Writes text into a list made here, headed with its own device and inode.
void writeList(const std::string &path, const std::string &entries)
{
    writeFile(path, "");
    writeFile(path, headLine(statOf(path)) + entries);
}

void truncateTo(const std::string &path, const std::string &text)
{
    writeFile(path, text); // as the copy back leaves it: emptied, then written
}

// What the crash and then the user left, and what recovery must make of it.
struct Case {
    const char *name;
    std::string file = "f";
    mode_t mode = 0644;
    bool preserve = false;
    bool whole = true;  // the list has the text's size: it was synced
    long bornShift = 0; // the list's birth time is off by this (ns)
    std::function<void(const std::string &)> crash = [](const std::string &) {};
    std::function<void(const std::string &)> since = [](const std::string &) {};
    int outcome = -1;            // -1: nothing told of the file
    int number = 0;              // the message's number, for a failure
    std::string after = oldText; // what the file holds afterwards
    bool kept = false;           // the temporary file and the list stay
    bool temporaryGone = false;  // removed since: only the list can stay
    // Kept for a recovery that can put back what this one could not: the
    // next one, without the fault, finds the new text and puts them back.
    bool retried = false;
};

// Set-ID bits and times that recovery cannot put back, as on a file system
// made read-only since the crash.
void timesFail(const std::string &)
{
    seam.fault = Fault::setTimes;
}

void bitsFail(const std::string &)
{
    seam.fault = Fault::setIdBits;
}

// The temporary file removed since the crash, by the user or a clean-up.
void removeTemporary(const std::string &)
{
    fs::remove(temporary);
}

const Case cases[] = {
    {.name = "never emptied", .outcome = replaceRecoverOld},
    {.name = "never whole", .whole = false, .outcome = replaceRecoverOld},
    {.name = "emptied",
     .crash = [](auto &f) { truncateTo(f, ""); },
     .outcome = replaceRecoverRestored,
     .after = newText},
    {.name = "cut off in the copy back",
     .crash = [](auto &f) { truncateTo(f, newText.substr(0, 5)); },
     .outcome = replaceRecoverRestored,
     .after = newText},
    {.name = "copied back whole",
     .crash = [](auto &f) { truncateTo(f, newText); },
     .outcome = replaceRecoverNew,
     .after = newText},
    {.name = "set-ID bits and times restored",
     .mode = 06755,
     .preserve = true,
     .crash =
         [](auto &f) {
             truncateTo(f, "");
             chmod(f.c_str(), 0755); // as writing clears them
         },
     .outcome = replaceRecoverRestored,
     .after = newText},
    {.name = "copied back whole, cut off before its set-ID bits and times",
     .mode = 06755,
     .preserve = true,
     .crash =
         [](auto &f) {
             truncateTo(f, newText);
             chmod(f.c_str(), 0755);
         },
     .outcome = replaceRecoverNew,
     .after = newText},
    {.name = "emptied, its times not put back",
     .mode = 06755,
     .preserve = true,
     .crash = [](auto &f) { truncateTo(f, ""); },
     .since = timesFail,
     .outcome = replaceRecoverFailed,
     .number = 6,
     .after = newText,
     .kept = true,
     .retried = true},
    {.name = "copied back whole, its times not put back",
     .mode = 06755,
     .preserve = true,
     .crash = [](auto &f) { truncateTo(f, newText); },
     .since = timesFail,
     .outcome = replaceRecoverFailed,
     .number = 6,
     .after = newText,
     .kept = true,
     .retried = true},
    {.name = "emptied, its set-ID bits not put back",
     .mode = 06755,
     .preserve = true,
     .crash = [](auto &f) { truncateTo(f, ""); },
     .since = bitsFail,
     .outcome = replaceRecoverFailed,
     .number = 26,
     .after = newText,
     .kept = true,
     .retried = true},
    {.name = "copied back whole, its set-ID bits not put back",
     .mode = 06755,
     .preserve = true,
     .crash =
         [](auto &f) {
             truncateTo(f, newText);
             chmod(f.c_str(), 0755);
         },
     .since = bitsFail,
     .outcome = replaceRecoverFailed,
     .number = 26,
     .after = newText,
     .kept = true,
     .retried = true},
    {.name = "names with blanks, a tab, a newline and a backslash",
     .file = " a\tb\n\\c ",
     .crash = [](auto &f) { truncateTo(f, ""); },
     .outcome = replaceRecoverRestored,
     .after = newText},
    // The user's own text since the crash is never overwritten.
    {.name = "typed into the emptied file",
     .crash = [](auto &f) { truncateTo(f, ""); },
     .since = [](auto &f) { writeFile(f, "typed\n"); },
     .outcome = replaceRecoverFailed,
     .number = replaceRecoverWrittenSince,
     .after = "typed\n",
     .kept = true},
    {.name = "appended to a file never emptied",
     .since = [](auto &f) { writeFile(f, oldText + "more\n"); },
     .outcome = replaceRecoverFailed,
     .number = replaceRecoverWrittenSince,
     .after = oldText + "more\n",
     .kept = true},
    {.name = "a backup copied in",
     .crash = [](auto &f) { truncateTo(f, ""); },
     .since = [](auto &f) { writeFile(f, oldText); },
     .outcome = replaceRecoverFailed,
     .number = replaceRecoverWrittenSince,
     .kept = true},
    {.name = "removed and made anew",
     .crash = [](auto &f) { truncateTo(f, ""); },
     .since =
         [](auto &f) {
             fs::rename(f, "kept");
             writeFile(f, "");
         },
     .outcome = replaceRecoverFailed,
     .number = replaceRecoverElsewhere,
     .after = "",
     .kept = true},
    {.name = "the inode number given to a file made since",
     .bornShift = 1,
     .crash = [](auto &f) { truncateTo(f, ""); },
     .outcome = replaceRecoverFailed,
     .number = replaceRecoverMadeAnew,
     .after = "",
     .kept = true},
    // The temporary file gone: the finish removes it once its file holds
    // the new text; from a file emptied or cut short, the new text is lost
    // (one written since, shorter than the new text, looks the same).
    // Nothing is left to put back: the list goes.
    {.name = "never emptied, its temporary file removed",
     .since = removeTemporary,
     .temporaryGone = true},
    {.name = "copied back whole, its temporary file removed",
     .crash = [](auto &f) { truncateTo(f, newText); },
     .since = removeTemporary,
     .after = newText,
     .temporaryGone = true},
    {.name = "copied back whole and written since, its temporary file removed",
     .crash = [](auto &f) { truncateTo(f, newText); },
     .since =
         [](auto &f) {
             removeTemporary(f);
             writeFile(f, newText + "more\n"); // longer than any copy back leaves it
         },
     .outcome = replaceRecoverFailed,
     .number = replaceRecoverGoneWrittenSince,
     .after = newText + "more\n",
     .temporaryGone = true},
    {.name = "emptied, its temporary file removed",
     .crash = [](auto &f) { truncateTo(f, ""); },
     .since = removeTemporary,
     .outcome = replaceRecoverFailed,
     .number = replaceRecoverTextLost,
     .after = "",
     .temporaryGone = true},
    {.name = "cut off in the copy back, its temporary file removed",
     .crash = [](auto &f) { truncateTo(f, newText.substr(0, 5)); },
     .since = removeTemporary,
     .outcome = replaceRecoverFailed,
     .number = replaceRecoverTextLost,
     .after = newText.substr(0, 5),
     .temporaryGone = true},
    {.name = "removed",
     .crash = [](auto &f) { truncateTo(f, ""); },
     .since = [](auto &f) { fs::remove(f); },
     .outcome = replaceRecoverFailed,
     .number = replaceRecoverRefused,
     .after = "",
     .kept = true},
};

// Writes f, its temporary file and the list as a run left them; then what
// c says happened.
void leave(const Case &c)
{
    writeFile(c.file, oldText);
    chmod(c.file.c_str(), c.mode);
    setTimes(c.file, 1000000000, 1100000000, 500);
    struct stat st = statOf(c.file);
    timespec born = birthOf(c.file);
    born.tv_nsec += c.bornShift;
    writeFile(temporary, newText);
    std::string entries = startLine(c.file, statOf(temporary), st, born, c.preserve);
    writeList(list, entries + (c.whole ? wholeLine(newText.size()) : ""));
    c.crash(c.file);
    c.since(c.file);
}

TEST_F(Recovery, EachStateSettledOrLeftToTheUser)
{
    for (const Case &c : cases) {
        leave(c);
        int count = replaceRecover();
        int outcome = -1;
        const char *message = nullptr;
        ASSERT_LE(count, 1) << c.name;
        if (count == 1) {
            EXPECT_EQ(replaceRecoverResult(0, &outcome, &message), c.file) << c.name;
        }
        EXPECT_EQ(outcome, c.outcome) << c.name << ": " << str(message);
        EXPECT_EQ(getRFErrorNumber(message), c.number == 0 ? -1 : c.number) << c.name;
        if (c.number != 0 && !c.retried) {
            EXPECT_NE(str(message).find(temporary), std::string::npos)
                << c.name << ": the message names where the text is";
        }
        EXPECT_EQ(fileExists(c.file) ? readFile(c.file) : "", c.after) << c.name;
        EXPECT_EQ(fileExists(temporary), c.kept && !c.temporaryGone) << c.name;
        EXPECT_EQ(fileExists(list), c.kept) << c.name;
        seam.fault = Fault::none;
        if (c.retried) {
            ASSERT_EQ(replaceRecover(), 1) << c.name;
            replaceRecoverResult(0, &outcome, &message);
            EXPECT_EQ(outcome, replaceRecoverNew) << c.name << ": " << str(message);
            EXPECT_EQ(namesMatching(".", "repl*"), std::vector<std::string>{}) << c.name;
        }
        if (c.mode == 06755) {
            EXPECT_EQ(statOf(c.file).st_mode & 07777, 06755u) << c.name;
            EXPECT_EQ(statOf(c.file).st_mtim.tv_sec, 1100000000) << c.name;
            EXPECT_EQ(statOf(c.file).st_mtim.tv_nsec, 500) << c.name;
        }
        for (const auto &name : namesMatching(".", "*"))
            fs::remove_all(name);
    }
}

// Lists and temporary files that nobody else can have made or changed are
// the only ones used: anything else is reported and left, and the file as
// the crash left it (emptied) stays so until the user decides.
TEST_F(Recovery, ListsAndTemporaryFilesTrustedOnlyAsTheRunMadeThem)
{
    alarm(30); // a FIFO's open must not wait for a writer
    struct Refusal {
        const char *name;
        std::function<void()> plant;
        int number; // of the message, on the list's name or the file's
    } refusals[] = {
        {"a list with a second link", [] { EXPECT_EQ(link(list, "other"), 0); },
         replaceRecoverUntrustedList},
        {"a list others may write", [] { EXPECT_EQ(chmod(list, 0620), 0); },
         replaceRecoverUntrustedList},
        {"a list that is a FIFO",
         [] {
             fs::remove(list);
             EXPECT_EQ(mkfifo(list, 0600), 0);
         },
         replaceRecoverUntrustedList},
        {"a list that is a symbolic link",
         [] {
             fs::rename(list, "elsewhere");
             EXPECT_EQ(symlink("elsewhere", list), 0);
         },
         replaceRecoverUntrustedList},
        {"a list with a line no run wrote",
         [] { writeFile(list, readFile(list) + "T replFileXxXxXx 1 2 3\n" + wholeLine(1)); },
         replaceRecoverUntrustedList},
        {"a list copied from elsewhere",
         [] {
             std::string text = readFile(list);
             fs::rename(list, "original"); // kept, so that its inode is not given again
             writeFile(list, text);
         },
         replaceRecoverUntrustedList},
        {"a temporary file with a second link", [] { EXPECT_EQ(link(temporary, "other"), 0); },
         replaceRecoverUntrustedTemporary},
        {"another file under the temporary file's name",
         [] {
             fs::rename(temporary, "original");
             writeFile(temporary, newText);
         },
         replaceRecoverUntrustedTemporary},
        {"a temporary file that is a FIFO",
         [] {
             fs::remove(temporary);
             EXPECT_EQ(mkfifo(temporary, 0600), 0);
         },
         replaceRecoverUntrustedTemporary},
        {"a temporary file cut short", [] { EXPECT_EQ(truncate(temporary, 3), 0); },
         replaceRecoverNotWhole},
    };
    for (const auto &r : refusals) {
        leave({.name = r.name, .crash = [](auto &f) { truncateTo(f, ""); }});
        r.plant();
        ASSERT_EQ(replaceRecover(), 1) << r.name;
        int outcome = -1;
        const char *message = nullptr;
        std::string told = replaceRecoverResult(0, &outcome, &message);
        EXPECT_EQ(told, r.number == replaceRecoverUntrustedList ? list : "f") << r.name;
        EXPECT_EQ(outcome, replaceRecoverFailed) << r.name;
        EXPECT_EQ(getRFErrorNumber(message), r.number) << r.name << ": " << str(message);
        EXPECT_EQ(readFile("f"), "") << r.name;
        EXPECT_TRUE(fs::exists(fs::symlink_status(temporary))) << r.name;
        for (const auto &name : namesMatching(".", "*"))
            fs::remove_all(name);
    }
    alarm(0);
}

// Someone else's list in a shared directory is theirs to recover: it is
// neither used nor reported.
TEST_F(Recovery, OtherUsersListsArePassedBy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a list to another owner needs root";
    leave({.name = "other owner", .crash = [](auto &f) { truncateTo(f, ""); }});
    ASSERT_EQ(chown(list, 65534, 65534), 0);
    ASSERT_EQ(chown(temporary, 65534, 65534), 0);
    EXPECT_EQ(replaceRecover(), 0);
    EXPECT_EQ(readFile("f"), "");
    EXPECT_TRUE(fileExists(list));
}

// A temporary file that no list names was never needed: an empty one goes,
// unless a list that is not trusted may name it. One that holds a text lost
// its list (moved away, removed by hand) and may hold the only copy of a
// text: it is told, and stays.
TEST_F(Recovery, UnlistedTemporaryFiles)
{
    writeFile("replFileZz99Zz", "");
    EXPECT_EQ(replaceRecover(), 0);
    EXPECT_FALSE(fileExists("replFileZz99Zz"));

    writeFile("replFileZz99Zz", "");
    writeFile("replListZz99Zz", "L 1 2\n");
    EXPECT_EQ(replaceRecover(), 1);
    EXPECT_TRUE(fileExists("replFileZz99Zz"));
    fs::remove("replListZz99Zz");

    writeFile("replFileZz99Zz", "some text\n");
    ASSERT_EQ(replaceRecover(), 1);
    int outcome = -1;
    const char *message = nullptr;
    EXPECT_EQ(str(replaceRecoverResult(0, &outcome, &message)), "replFileZz99Zz");
    EXPECT_EQ(outcome, replaceRecoverFailed);
    EXPECT_EQ(getRFErrorNumber(message), replaceRecoverUnlisted) << str(message);
    EXPECT_EQ(readFile("replFileZz99Zz"), "some text\n");
}

// A list moved into another directory leaves its temporary files without
// one: the temporary file with the only copy of the new text stays.
TEST_F(Recovery, TemporaryFileWhoseListWasMovedAwayStays)
{
    leave({.name = "moved", .crash = [](auto &f) { truncateTo(f, ""); }});
    fs::create_directory("elsewhere");
    fs::rename(list, std::string("elsewhere/") + list);
    ASSERT_EQ(replaceRecover(), 1);
    int outcome = -1;
    const char *message = nullptr;
    EXPECT_EQ(str(replaceRecoverResult(0, &outcome, &message)), temporary);
    EXPECT_EQ(getRFErrorNumber(message), replaceRecoverUnlisted) << str(message);
    EXPECT_EQ(readFile(temporary), newText);
}

// A list or temporary file that recovery settled but cannot remove (a
// directory that may not be written) is told under its name, a failure: it
// stays, and would stop the next -i run here. Once it can be removed, the
// next recovery removes it.
TEST_F(Recovery, WhatCannotBeRemovedIsTold)
{
    const std::string cannot = "(24) Cannot remove [unlink()] the ";
    const std::string readOnly = ": Read-only file system";
    struct Told {
        std::string name;
        int outcome;
        std::string message;
    };
    struct Row {
        const char *name;
        std::function<void()> leaveIt;
        std::vector<Told> told;
    } rows[] = {
        {"a restored file's temporary file and list",
         [] { leave({.name = "", .crash = [](auto &f) { truncateTo(f, ""); }}); },
         {{"f", replaceRecoverRestored, "(null)"},
          {temporary, replaceRecoverFailed, cannot + "temporary file" + readOnly},
          {list, replaceRecoverFailed, cannot + "list" + readOnly}}},
        {"a list cut off before its first line",
         [] { writeFile(list, ""); },
         {{list, replaceRecoverFailed, cannot + "list" + readOnly}}},
        {"an empty temporary file that no list names",
         [] { writeFile(temporary, ""); },
         {{temporary, replaceRecoverFailed, cannot + "temporary file" + readOnly}}},
    };
    for (const auto &row : rows) {
        row.leaveIt();
        seam.unlinkErrno = EROFS;
        ASSERT_EQ(replaceRecover(), static_cast<int>(row.told.size())) << row.name;
        for (size_t i = 0; i < row.told.size(); i++) {
            int outcome = -1;
            const char *message = nullptr;
            EXPECT_EQ(str(replaceRecoverResult(static_cast<int>(i), &outcome, &message)),
                      row.told[i].name)
                << row.name;
            EXPECT_EQ(outcome, row.told[i].outcome) << row.name;
            EXPECT_EQ(str(message), row.told[i].message) << row.name;
        }
        EXPECT_FALSE(namesMatching(".", "repl*").empty()) << row.name;
        seam.unlinkErrno = 0;
        replaceRecover();
        EXPECT_EQ(namesMatching(".", "repl*"), std::vector<std::string>{}) << row.name;
        for (const auto &name : namesMatching(".", "*"))
            fs::remove_all(name);
    }
}

// Without /proc the file is reopened by name, as the finish does; a name
// that is a symbolic link to it is followed, as through /proc.
TEST_F(Recovery, WithoutProc)
{
    for (const char *name : {"f", "link"}) {
        leave({.name = "without /proc"});
        EXPECT_EQ(symlink("f", "link"), 0);
        // Listed under the name given, then emptied.
        writeList(list, startLine(name, statOf(temporary), statOf("f"), birthOf("f"), false) +
                            wholeLine(newText.size()));
        truncateTo("f", "");
        seam.fault = Fault::noProc;
        ASSERT_EQ(replaceRecover(), 1) << name;
        int outcome = -1;
        const char *message = nullptr;
        replaceRecoverResult(0, &outcome, &message);
        EXPECT_EQ(outcome, replaceRecoverRestored) << name << ": " << str(message);
        EXPECT_EQ(readFile("f"), newText) << name;
        seam.fault = Fault::none;
        for (const auto &n : namesMatching(".", "*"))
            fs::remove_all(n);
    }
}

// A recovery while a run is making its list and its first temporary file
// removes neither: the run's replacement finishes as if none had run.
TEST_F(Recovery, ALiveRunIsLeftAlone)
{
    writeFile("f", oldText);
    // After the list is made, before it is locked (the run makes another),
    // and after the temporary file is made, before it is listed.
    seam.recoverAfterMkstemp = {1, 3};
    ASSERT_EQ(startAndWrite("f", newText), "(null)");
    EXPECT_EQ(seam.mkstempCalls, 3);
    EXPECT_EQ(replaceRecover(), 0);
    EXPECT_EQ(temps(".").size(), 1u);
    EXPECT_EQ(finish(), "(null)");
    EXPECT_EQ(readFile("f"), newText);
    EXPECT_EQ(namesMatching(".", "repl*"), std::vector<std::string>{});
}

} // namespace
