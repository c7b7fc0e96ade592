// Tests of the in-place replacement, one file at a time: starts, finishes
// and aborts, and what each of their outcomes leaves.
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

// The loop expects four things of each refused start: its exact message, no temporary file in the
// working directory, the old text still in "f" where the case made one, and an abort that has
// nothing to complain about.
TEST_F(ReplaceFile, RefusedStartsChangeNothing)
{
    // Defaults let a case name just what differs from a plain start in mode "w" with no
    // preparation. Designated initializers must follow the order of declaration, so a new field
    // has to stand where the existing cases can still list theirs in sequence.
    struct Case {
        const char *name;
        const char *file;
        std::function<void()> setup = [] {};
        const char *message;
        const char *mode = "w";
        // Run from /proc, where no one may create a file: root may write
        // anywhere else it has permission bits for.
        bool fromProc = false;
    } cases[] = {
        {.name = "name ending in a slash",
         .file = "d/",
         .setup = [] { mkdir("d", 0755); },
         .message = "(1) Name must not end in /"},
        {.name = "empty name", .file = "", .message = "(1) Cannot find [stat()] the file"},
        {.name = "missing file", .file = "nope", .message = "(1) Cannot find [stat()] the file"},
        {.name = "dangling symbolic link",
         .file = "link",
         .setup = [] { EXPECT_EQ(symlink("nowhere", "link"), 0); },
         .message = "(1) Cannot find [stat()] the file"},
        {.name = "FIFO",
         .file = "fifo",
         .setup = [] { mkfifo("fifo", 0644); },
         .message = "(1) FIFO/pipe"},
        {.name = "character device", .file = "/dev/null", .message = "(1) character device"},
        {.name = "directory",
         .file = "d",
         .setup = [] { mkdir("d", 0755); },
         .message = "(1) directory"},
        {.name = "owner read bit clear",
         .file = "f",
         .setup =
             [] {
                 writeFile("f", original);
                 // 0266 leaves the owner's write bit set and clears the read bit, so only the read
                 // check can refuse. Root could open the file anyway, so under root the refusal
                 // has to come from looking at the mode bits, not from a failed open.
                 chmod("f", 0266);
             },
         .message = "(1) do not have read permission"},
        {.name = "owner write bit clear",
         .file = "f",
         .setup =
             [] {
                 writeFile("f", original);
                 // The mirror image of the case above: 0444 passes the read check and stops at the
                 // missing write bit.
                 chmod("f", 0444);
             },
         .message = "(1) do not have write permission"},
        {.name = "no memory for the name",
         .file = "f",
         .setup =
             [] {
                 writeFile("f", original);
                 // Armed only after the file is written, so that the failure meets the start and
                 // not the preparation.
                 seam.failMallocFrom = 1;
             },
         .message = "(2) Insufficient memory"},
        {.name = "no temporary file in the current directory",
         .file = "f",
         .setup = [] { writeFile("f", original); },
         .message = "(3) Cannot open a temporary file for read/write access",
         .fromProc = true},
        {.name = "stream mode refused",
         .file = "f",
         .setup = [] { writeFile("f", original); },
         .message = "(4) Cannot fdopen() temporary file's file descriptor",
         .mode = "nonsense"},
    };
    for (const auto &c : cases) {
        // The reset comes before the setup because a setup may arm the seam itself. The other way
        // round, failMallocFrom would be wiped and the start would succeed.
        seam = Seam{};
        c.setup();
        // Remembered before any change of directory, for two uses: "f" becomes an absolute name
        // that still resolves from /proc, and the loop can come back afterwards. With the file
        // itself in order, the only thing left to refuse is creating the temporary file.
        std::string here = std::filesystem::current_path();
        std::string file = c.file;
        if (c.fromProc) {
            file = here + "/" + file;
            ASSERT_EQ(chdir("/proc"), 0);
        }
        std::string message = startAndWrite(file.c_str(), "new", 0, c.mode);
        // Faults go off and the old directory comes back before any check, since the checks and
        // the removals below allocate memory and use relative names.
        seam = Seam{};
        ASSERT_EQ(chdir(here.c_str()), 0);
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(temps("."), std::vector<std::string>{}) << c.name;
        if (std::filesystem::is_regular_file("f")) {
            // The case with mode 0266 leaves a file that its owner, unless root, cannot read, so
            // the mode is opened up before the text is compared.
            chmod("f", 0644);
            EXPECT_EQ(readFile("f"), original) << c.name;
        }
        EXPECT_EQ(abortReplacement(), "(null)") << c.name << ": nothing open to abort";
        // Several cases create "f" and two create "d", so both must go before the next setup.
        // Removing a name that does not exist is no error here. "link" and "fifo" may stay, as one
        // case each uses them.
        std::filesystem::remove_all("f");
        std::filesystem::remove_all("d");
    }
}

// The new text must arrive in the same inode. Renaming a new file over "f" would leave the old
// text under "hardlink", drop the link count to one and lose the foreign owner. Both values of
// preserve run through the same steps and differ only in the times expected.
TEST_F(ReplaceFile, FinishKeepsIdentityAndOptionallyTimes)
{
    for (int preserve : {0, 1}) {
        writeFile("f", original);
        chmod("f", 0640);
        // An owner other than the one running the test makes a lost ownership visible; a file
        // newly created by the test would belong to the test's own user.
        if (chown("f", 65534, 65534) != 0)
            GTEST_SKIP() << "giving a file to another owner needs root";
        ASSERT_EQ(link("f", "hardlink"), 0);
        // Seconds of access, seconds of modification, then one nanosecond part for both. The two
        // seconds differ so that swapped times show, and the nonzero fraction shows times cut down
        // to whole seconds. This comes after the text is written, which would move the
        // modification time again.
        setTimes("f", 1000000000, 1100000000, 600000000);
        struct stat before = statOf("f");
        // Stands for a product made from the old text. Without preserve, the converted file must
        // not look older than it, or a tool comparing times would take the product for up to date.
        writeFile("built", "made from the original just now\n");
        timespec built = statOf("built").st_mtim;

        EXPECT_EQ(startAndWrite("f", "converted\n", preserve), "(null)");
        // This read may itself move the access time of "f". The check for 1000000000 below
        // therefore also needs the time to have been noted before this point, not at the finish.
        EXPECT_EQ(readFile("f"), original) << "start leaves the file alone";
        EXPECT_EQ(finish(), "(null)");

        // Taken before "hardlink" is read: both names share one inode, so that read could change
        // the access time under test.
        struct stat after = statOf("f");
        EXPECT_EQ(readFile("hardlink"), "converted\n");
        EXPECT_EQ(identityOf(after), identityOf(before)); // owner 65534, two links
        if (preserve) {
            EXPECT_EQ(after.st_atim.tv_sec, 1000000000);
            EXPECT_EQ(after.st_mtim.tv_sec, 1100000000);
            EXPECT_EQ(after.st_atim.tv_nsec, 600000000);
            EXPECT_EQ(after.st_mtim.tv_nsec, 600000000);
        } else {
            // Newer than anything made from the old text before it.
            EXPECT_TRUE(notBefore(after.st_mtim, built));
        }
        EXPECT_EQ(temps("."), std::vector<std::string>{});
        // A successful finish closes the replacement, so a second one is an error, whereas a
        // second abort is not.
        EXPECT_EQ(finish(), "(8) No file replacement is open");
        // All three names go, because link() fails if "hardlink" is still there in the second
        // pass.
        std::remove("f");
        std::remove("hardlink");
        std::remove("built");
    }
}

TEST_F(ReplaceFile, SymbolicLinkIsFollowed)
{
    writeFile("target", original);
    EXPECT_EQ(symlink("target", "link"), 0);
    EXPECT_EQ(startAndWrite("link", "converted\n"), "(null)");
    EXPECT_EQ(finish(), "(null)");
    EXPECT_EQ(readFile("target"), "converted\n");
    // is_symlink looks at the link itself. A rename onto "link" would have put a regular file in
    // its place and left "target" with the old text.
    EXPECT_TRUE(std::filesystem::is_symlink("link"));
    EXPECT_EQ(temps("."), std::vector<std::string>{});
}

TEST_F(ReplaceFile, AbortLeavesTheOriginal)
{
    writeFile("f", original);
    struct stat before = statOf("f");
    EXPECT_EQ(startAndWrite("f", "converted\n"), "(null)");
    // While a replacement is open, its text lies in one temporary file in the current directory.
    // Seeing it here gives the empty list after the abort its meaning.
    EXPECT_EQ(temps(".").size(), 1u);
    EXPECT_EQ(abortReplacement(), "(null)");
    EXPECT_EQ(readFile("f"), original);
    // Rewriting the same text would pass the comparison of contents; the modification time would
    // give it away.
    EXPECT_EQ(statOf("f").st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(temps("."), std::vector<std::string>{});
    EXPECT_EQ(abortReplacement(), "(null)") << "a second abort does nothing";
    EXPECT_EQ(finish(), "(8) No file replacement is open");
}

TEST_F(ReplaceFile, OneReplacementAtATime)
{
    writeFile("f", original);
    writeFile("g", original);
    EXPECT_EQ(startAndWrite("f", "converted\n"), "(null)");
    // The refused second start must not disturb the first: there is still one temporary file, and
    // the finish, which takes no name, converts "f" and not "g".
    EXPECT_EQ(startAndWrite("g", "other\n"), "(7) Another file replacement is already open");
    EXPECT_EQ(temps(".").size(), 1u);
    EXPECT_EQ(finish(), "(null)");
    EXPECT_EQ(readFile("f"), "converted\n");
    EXPECT_EQ(readFile("g"), original);
}

// A file that happens to bear the name held in replaceFileAbortFlag is converted like any other; a
// start does not take that name as a request to abort.
TEST_F(ReplaceFile, AbortNameIsAnOrdinaryNameForAStart)
{
    writeFile(replaceFileAbortFlag, original);
    EXPECT_EQ(startAndWrite(replaceFileAbortFlag, "converted\n"), "(null)");
    EXPECT_EQ(finish(), "(null)");
    EXPECT_EQ(readFile(replaceFileAbortFlag), "converted\n");
}

// A failed finish: the new contents are never lost. Either the original is
// untouched, or the temporary file named in the message still holds them.
TEST_F(ReplaceFile, FailedFinishLosesNothing)
{
    // How far the finish got decides the state. Failures (9) come before the original is touched:
    // it is unchanged and the temporary file goes. Failures (5) and (11) come during the copy
    // back: the original is doubtful and the temporary file stays. Failures (6) and (26) come once
    // the text is complete, so the temporary file is no longer needed.
    enum Original { unchanged, mayBeDamaged, newContents };
    // The default text of 100000 bytes is long enough to need more than one write through an
    // ordinary stream buffer. The close case uses six bytes instead, which can wait in the buffer
    // until the stream is closed.
    struct Case {
        const char *name;
        Fault fault;
        std::string message; // "%s" stands for the temporary file's name
        Original original;
        bool temporaryKept = false; // holding the new contents
        bool damaged = false;       // replaceFileDamagedOriginal says so
        int preserve = 0;
        std::string text = std::string(100000, 'c'); // what the replacement writes
        mode_t mode = 0644;
    } cases[] = {
        {.name = "temporary stream fails on close (its last buffer)",
         .fault = Fault::closeTemporary,
         .message = "(9) Error while writing the temporary file: No space left on device: "
                    "original file unchanged",
         .original = unchanged,
         .text = "short\n"},
        {.name = "syncing the temporary file fails",
         .fault = Fault::syncTemporary,
         .message = "(9) Error while writing the temporary file: Input/output error: original "
                    "file unchanged",
         .original = unchanged},
        {.name = "syncing the current directory fails",
         .fault = Fault::syncDirectory,
         .message = "(9) Error while writing the temporary file: Input/output error: original "
                    "file unchanged",
         .original = unchanged},
        {.name = "reading the temporary file fails",
         .fault = Fault::readTemporary,
         .message = "(5) Error while moving a temporary file \"%s\"to file name \"f\": Error "
                    "while reading the input file: Input/output error: original file may be "
                    "damaged or lost",
         .original = mayBeDamaged,
         .temporaryKept = true,
         .damaged = true},
        {.name = "emptying the original fails",
         .fault = Fault::truncateOriginal,
         .message = "(5) Error while moving a temporary file \"%s\"to file name \"f\": Error "
                    "while writing the output file: Input/output error: original file may be "
                    "damaged or lost",
         .original = mayBeDamaged,
         .temporaryKept = true,
         .damaged = true},
        {.name = "writing the original fails",
         .fault = Fault::writeOriginal,
         .message = "(5) Error while moving a temporary file \"%s\"to file name \"f\": Error "
                    "while writing the output file: No space left on device: original file may "
                    "be damaged or lost",
         .original = mayBeDamaged,
         .temporaryKept = true,
         .damaged = true},
        {.name = "syncing the original fails",
         .fault = Fault::syncDestination,
         .message = "(5) Error while moving a temporary file \"%s\"to file name \"f\": Error "
                    "while closing the output file: Input/output error: original file may be "
                    "damaged or lost",
         .original = mayBeDamaged,
         .temporaryKept = true,
         .damaged = true},
        {.name = "someone cuts the original short before its sync",
         .fault = Fault::cutShort,
         .message = "(11) File changed by someone else during the copy back: the converted "
                    "text is in \"%s\"",
         .original = mayBeDamaged,
         .temporaryKept = true,
         .damaged = true},
        {.name = "the original's times cannot be set back",
         .fault = Fault::setTimes,
         .message = "(6) Cannot set original file date",
         .original = newContents,
         .preserve = 1},
        {.name = "the original's set-ID bits cannot be put back",
         .fault = Fault::setIdBits,
         .message = "(26) Cannot set the original file's set-user-ID or set-group-ID bit again",
         .original = newContents,
         .mode = 04755},
    };
    for (const auto &c : cases) {
        seam = Seam{};
        writeFile("f", original);
        // Set in each pass, since "f" is not removed between cases and would otherwise keep the
        // mode of the one before.
        chmod("f", c.mode);
        ASSERT_EQ(startAndWrite("f", c.text, c.preserve), "(null)") << c.name;
        // The name has to be noted while the replacement is open: the expected message quotes it,
        // and after some failures the file is gone.
        std::vector<std::string> made = temps(".");
        ASSERT_EQ(made.size(), 1u);
        // Armed after the start has succeeded, so that the fault strikes in the finish.
        seam.fault = c.fault;
        std::string message = finish();
        int damaged = replaceFileDamagedOriginal();
        // Switched off before the checks, which read and list files themselves.
        seam = Seam{};
        EXPECT_EQ(damaged != 0, c.damaged) << c.name;
        std::string expected = c.message;
        // Messages without a placeholder are compared as they stand. In the others the two
        // characters "%s" give way to the noted name, so the quotes around it come from the table.
        if (auto at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, made[0]);
        EXPECT_EQ(message, expected) << c.name;
        switch (c.original) {
        case unchanged:
            EXPECT_EQ(readFile("f"), original) << c.name;
            break;
        case mayBeDamaged:
            // The contents are not compared, because they depend on the step that failed: after a
            // failed write the text may be partial, after a failed sync it may be complete. Only
            // the file's presence is certain.
            EXPECT_TRUE(std::filesystem::is_regular_file("f")) << c.name;
            break;
        case newContents:
            EXPECT_EQ(readFile("f"), c.text) << c.name;
            break;
        }
        if (c.temporaryKept) {
            // The same name as before the finish and the whole new text: the user can recover from
            // the file the message names.
            EXPECT_EQ(temps("."), made) << c.name;
            EXPECT_EQ(readFile(made[0]), c.text) << c.name;
        } else {
            EXPECT_EQ(temps("."), std::vector<std::string>{}) << c.name;
        }
        // After a failed finish nothing is open any more, so an abort must not delete the kept
        // temporary file, which may be the only complete copy of the new text.
        EXPECT_EQ(abortReplacement(), "(null)") << c.name;
        EXPECT_EQ(temps(".").size(), c.temporaryKept ? 1u : 0u) << c.name << ": abort after finish";
        // A damaged file's list stays, for a recovery to pair it with its text.
        EXPECT_EQ(lists(".").size(), c.damaged ? 1u : 0u) << c.name;
        // A leftover temporary file would make the next pass find two where it asserts one, and a
        // leftover list would upset the count of lists.
        for (const auto &t : temps("."))
            std::remove(t.c_str());
        removeLists();
    }
}

// A destination that cannot be opened for writing although its owner may
// write it: a read-only mount refuses even root.
TEST_F(ReplaceFile, UnwritableOriginalKeepsTheNewContentsInTheTemporaryFile)
{
    mkdir("ro", 0755);
    writeFile("ro/f", original);
    // Binding the directory onto itself makes it a mount of its own, which can turn read-only
    // without touching the rest of the scratch directory.
    if (mount("ro", "ro", nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "a read-only bind mount needs root and mount rights: "
                     << std::strerror(errno);
    // A second call is needed because Linux does not apply MS_RDONLY while creating a bind mount,
    // only when remounting it.
    if (mount(nullptr, "ro", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        umount("ro");
        GTEST_SKIP() << "cannot make the bind mount read-only: " << std::strerror(errno);
    }
    // The start succeeds: the mode bits of "ro/f" allow writing, and the temporary file goes to
    // the current directory, outside the read-only mount. The obstacle shows only when the finish
    // opens the original.
    EXPECT_EQ(startAndWrite("ro/f", "converted\n"), "(null)");
    std::vector<std::string> made = temps(".");
    std::string message = finish();
    // Unmounted before the first ASSERT, which leaves the test when it fails and would leave the
    // mount behind.
    umount("ro");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(message, "(5) Error while moving a temporary file \"" + made[0] +
                           "\"to file name \"ro/f\": Cannot open the output file for writing: "
                           "Read-only file system: original file may be damaged or lost");
    // The message warns of possible damage, as for every failure (5) here, but since the open
    // failed nothing was written and the old text is intact.
    EXPECT_EQ(readFile("ro/f"), original);
    EXPECT_EQ(readFile(made[0]), "converted\n");
}

// A change of mode made while the file converts stays: only the
// set-user-ID and set-group-ID bits that writing cleared come back.
TEST_F(ReplaceFile, ModeChangedMeanwhileStays)
{
    // The mode at the finish wins over the mode at the start. With 04755 at the start and 0755
    // meanwhile, the result must be 0755; putting back the starting mode would revive a
    // set-user-ID bit that someone had just removed.
    struct Case {
        const char *name;
        mode_t atStart, meanwhile;
    } cases[] = {
        {"permissions narrowed", 0644, 0600},
        {"set-user-ID bit removed", 04755, 0755},
        {"set-group-ID bit added", 0755, 02755},
    };
    for (const auto &c : cases) {
        writeFile("f", original);
        ASSERT_EQ(chmod("f", c.atStart), 0);
        ASSERT_EQ(startAndWrite("f", "converted\n"), "(null)") << c.name;
        ASSERT_EQ(chmod("f", c.meanwhile), 0);
        EXPECT_EQ(finish(), "(null)") << c.name;
        struct stat st;
        ASSERT_EQ(stat("f", &st), 0);
        // The mask drops the file type and keeps permissions, set-ID and sticky bits: a regular
        // file's 0100600 becomes 0600.
        EXPECT_EQ(st.st_mode & 07777, c.meanwhile) << c.name;
        EXPECT_EQ(readFile("f"), "converted\n") << c.name;
        std::remove("f");
    }
}

// A new text that is the file's own is not written: no truncation, no sync,
// and the file keeps its inode, size and times to the nanosecond.
TEST_F(ReplaceFile, UnchangedTextIsNotWritten)
{
    for (int preserve : {0, 1}) {
        writeFile("f", original);
        struct stat before, after;
        ASSERT_EQ(stat("f", &before), 0);
        ASSERT_EQ(startAndWrite("f", original, preserve), "(null)");
        // Cleared after the start, so that the log holds the calls of the finish alone. The
        // comparison is exact, so any further logged call, such as a truncation or a sync, fails
        // the test.
        seam.log.clear();
        EXPECT_EQ(finish(), "(null)");
        // Only the temporary file and its list go.
        EXPECT_EQ(seam.log, (std::vector<std::string>{"unlink", "unlink"}));
        ASSERT_EQ(stat("f", &after), 0);
        // Equal contents would prove nothing here, as old and new text are the same; only these
        // marks can show that the file was rewritten.
        EXPECT_EQ(writeMarksOf(after), writeMarksOf(before));
        EXPECT_EQ(temps("."), std::vector<std::string>{});
        EXPECT_EQ(lists("."), std::vector<std::string>{});
    }
}

} // namespace
