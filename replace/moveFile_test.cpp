// Tests of the file move and of the decoders of numbered error strings.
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

// --- the decoders -----------------------------------------------------------

TEST(ErrorStrings, NumbersAndMessages)
{
    // The two decoders judge a text separately. A number needs '(' as the first character, one to
    // four digits and ')' right after them, else it is -1; the message is what follows the first
    // ") " anywhere, else the whole text. So "(12345) five digits" has no number but a message,
    // and "(12)no blank" has the number 12 but comes back whole.
    struct Case {
        const char *text;
        int number;
        const char *message;
    } cases[] = {
        {"(16) Cannot set destination_name's 'modified' date", 16,
         "Cannot set destination_name's 'modified' date"},
        {"(9) Cannot open the output file for writing", 9,
         "Cannot open the output file for writing"},
        {"(0007) x", 7, "x"},
        {"(12)no blank", 12, "(12)no blank"},
        {"(12345) five digits", -1, "five digits"},
        {"() no digits", -1, "no digits"},
        {"(12 no closing", -1, "(12 no closing"},
        {" (1) leading blank", -1, "leading blank"},
        {"x(1) y", -1, "y"},
    };
    // The move's and the replacement's decoders must agree on each text, so one table serves both.
    for (const auto &c : cases) {
        EXPECT_EQ(getMFErrorNumber(c.text), c.number) << c.text;
        EXPECT_EQ(getRFErrorNumber(c.text), c.number) << c.text;
        EXPECT_STREQ(getMFErrorString(c.text), c.message) << c.text;
        EXPECT_STREQ(getRFErrorString(c.text), c.message) << c.text;
    }
    // Null is the move's success value, so asking for its number must work. getMFErrorString
    // searches its argument and needs a real text.
    EXPECT_EQ(getMFErrorNumber(nullptr), -1);
    EXPECT_EQ(getRFErrorNumber(nullptr), -1);
    const char *text = "(1) directory";
    // This compares addresses, not characters: "(1) " is four bytes long, so the message starts at
    // text + 4 and lives no longer than the text it was taken from.
    EXPECT_EQ(getRFErrorString(text), text + 4) << "points into the text, copies nothing";
}

// --- movefile ---------------------------------------------------------------

using MoveFile = Scratch;

TEST_F(MoveFile, MovesBytesAndTimes)
{
    // The defaults describe a plain move from "s" to "d"; a case names just what differs. landsAt
    // is where the file must be found, which is not the destination when that is a directory.
    struct Case {
        const char *name;
        std::function<void()> setup; // makes the source (and the places)
        const char *source = "s", *destination = "d";
        const char *landsAt = "d";
        std::string contents;
    } cases[] = {
        {.name = "between two places",
         .setup = [] { writeFile("s", "bytes\n"); },
         .contents = "bytes\n"},
        {.name = "into a directory given with a trailing slash",
         .setup =
             [] {
                 // The directory and the name are joined as "dir//s", which joinPath folds to
                 // "dir/s".
                 mkdir("dir", 0755);
                 writeFile("s", "x");
             },
         .destination = "dir/",
         .landsAt = "dir/s",
         .contents = "x"},
        {.name = "source path's last component only",
         .setup =
             [] {
                 mkdir("from", 0755);
                 mkdir("to", 0755);
                 writeFile("from/s", "y");
             },
         .source = "from/s",
         .destination = "to",
         .landsAt = "to/s",
         .contents = "y"},
        {.name = "backslash in the source name becomes a directory level",
         .setup =
             [] {
                 // The move looks for the last '/' alone, so the whole of a\b counts as the file's
                 // name; joinPath then makes its backslash a slash. The result is to/a/b, and to/a
                 // must exist or the destination cannot be opened.
                 mkdir("to", 0755);
                 mkdir("to/a", 0755);
                 writeFile("a\\b", "z");
             },
         .source = "a\\b",
         .destination = "to",
         .landsAt = "to/a/b",
         .contents = "z"},
        {.name = "empty file", .setup = [] { writeFile("s", ""); }, .contents = ""},
        {.name = "a larger file in several buffers",
         .setup = [] { writeFile("s", std::string(200000, 'q')); },
         .contents = std::string(200000, 'q')},
        {.name = "the kernel's copy breaks off, the buffered copy goes on",
         .setup =
             [] {
                 // The halves differ so that a buffered copy starting at the wrong offset would
                 // show. After the kernel's 100000 bytes, the other 100000 go through the
                 // 65536-byte buffer as 65536 and 34464.
                 writeFile("s", std::string(100000, 'k') + std::string(100000, 'b'));
                 seam.kernelCopyLimit = 100000;
             },
         .contents = std::string(100000, 'k') + std::string(100000, 'b')},
    };
    for (const auto &c : cases) {
        std::filesystem::remove_all("to");
        std::filesystem::remove_all("dir");
        // The reset comes before setup, which may arm the seam, and keeps one case's limit from
        // reaching the next.
        seam = Seam{};
        c.setup();
        // The times are set after setup because writing the file changes them.
        setTimes(c.source, 1000000000, 1100000000, 0);
        // str shows a null pointer as "(null)", which here means that the move succeeded.
        EXPECT_EQ(str(movefile(c.source, c.destination)), "(null)") << c.name;
        // The kernel's copy must do all it can up to its limit; without this check a move that
        // always used the buffer would pass too.
        EXPECT_EQ(seam.kernelCopied, std::min(c.contents.size(), seam.kernelCopyLimit)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(c.source)) << c.name;
        struct stat st = statOf(c.landsAt); // before reading it, which may touch its atime
        EXPECT_EQ(st.st_atime, 1000000000) << c.name;
        EXPECT_EQ(st.st_mtime, 1100000000) << c.name;
        EXPECT_EQ(readFile(c.landsAt), c.contents) << c.name;
        // Several cases land at "d", and each must start without it so that the move creates the
        // file anew.
        std::remove(c.landsAt);
    }
}

TEST_F(MoveFile, ExistingDestinationKeepsItsIdentity)
{
    // The new text has 13 bytes and the old one 24, so a destination that was overwritten but not
    // emptied first would keep a tail of the old text.
    writeFile("s", "new contents\n");
    setTimes("s", 1000000000, 1100000000, 999999999);
    writeFile("d", "old and longer contents\n");
    // An unusual mode, so that a newly created file put in the place of "d" would hardly match it
    // by chance.
    chmod("d", 0641);
    if (chown("d", 65534, 65534) != 0)
        GTEST_SKIP() << "giving a file to another owner needs root";
    // The second name leads to the same inode. Reading the new text through it shows that the move
    // wrote into the existing file instead of putting another under the name.
    ASSERT_EQ(link("d", "hardlink"), 0);
    // Taken after the owner, mode and link count have been changed, so that all of them are part
    // of the comparison.
    struct stat before = statOf("d");

    EXPECT_EQ(str(movefile("s", "d")), "(null)");
    struct stat after = statOf("d");
    EXPECT_EQ(identityOf(after), identityOf(before)); // owner 65534, two links
    EXPECT_EQ(readFile("hardlink"), "new contents\n");
    EXPECT_EQ(after.st_atime, 1000000000);
    EXPECT_EQ(after.st_mtime, 1100000000);
}

// What every failure leaves on disk: the source always stays; a destination
// that was there before is never removed; one the move created is removed
// when the copy into it failed.
TEST_F(MoveFile, FailuresLeaveSourceAndExistingDestination)
{
    // "d" is made in this state before setup runs, so a setup can still change or remove it.
    enum Before { absent, file, directory };           // "d" before the move
    // emptied is what opening for writing leaves when no byte of the copy arrives; oldText shows
    // that the move failed before that opening.
    enum After { nothing, oldText, emptied, newText }; // at "d", or at "d/s" in a directory
    // A case that names no destination, errno or remainder expects an existing file "d" that still
    // holds its old text.
    struct Case {
        const char *name;
        Before destination = file;
        std::function<void()> setup = [] {}; // makes "s" (or not) and arms the seam
        const char *message;
        int errnum = 0; // errno after the move, 0: not looked at
        After left = oldText;
    } cases[] = {
        {.name = "missing source",
         .message = "(1) Cannot get the file status of the file to move",
         .errnum = ENOENT},
        {.name = "source is a directory",
         .setup = [] { mkdir("s", 0755); },
         .message = "(2) Cannot move entire directories"},
        {.name = "destination directory without owner write bit",
         .destination = directory,
         .setup =
             [] {
                 writeFile("s", "new");
                 // The move tests the owner's mode bits and not actual access, so this case and
                 // the two on the source's bits are refused for root as well.
                 chmod("d", 0555);
             },
         .message = "(3) No write permission for destination directory",
         .left = nothing},
        {.name = "no memory for the joined name",
         .destination = directory,
         .setup =
             [] {
                 writeFile("s", "new");
                 // With each request failing, the first one the move makes is for the joined name,
                 // so it stops there and not at the copy buffer.
                 seam.failMallocFrom = 1;
             },
         .message = "(4) Cannot get memory for  directory + file name",
         .left = nothing},
        {.name = "source without owner read bit",
         .setup =
             [] {
                 writeFile("s", "new");
                 // This mode lacks the owner's read bit but has the write bit, so the read check
                 // alone can refuse it.
                 chmod("s", 0266);
             },
         .message = "(5) The input file is marked as no read"},
        {.name = "source without owner write bit",
         .setup =
             [] {
                 writeFile("s", "new");
                 chmod("s", 0466);
             },
         .message = "(6) Cannot remove the old file; nothing done"},
        {.name = "no memory for the copy buffer",
         .setup =
             [] {
                 writeFile("s", "new");
                 // A three-byte source asks for the small buffer at once, and there is no smaller
                 // one to fall back on. "d" has not been opened yet and keeps its text.
                 seam.failMallocFrom = 65536;
             },
         .message = "(7) Cannot get memory for move buffer"},
        {.name = "source cannot be opened (a socket)",
         .setup =
             [] {
                 // Binding makes a socket file named "s", which stays after close. It has a status
                 // and is no directory, so it passes the checks and fails at fopen, before the
                 // destination is touched.
                 int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                 sockaddr_un addr{};
                 addr.sun_family = AF_UNIX;
                 std::strcpy(addr.sun_path, "s");
                 bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
                 close(fd);
                 // The owner's read and write bits must be set, or the move would stop at message
                 // 5 or 6.
                 chmod("s", 0600);
             },
         .message = "(8) Cannot open the input file for reading",
         .errnum = ENXIO},
        {.name = "read error, existing destination kept",
         .setup =
             [] {
                 writeFile("s", "new");
                 // By the time of the first read, "d" has been opened and emptied. Since it
                 // existed before, failMove gets no name to remove, and the empty file stays.
                 seam.fault = Fault::readSource;
             },
         .message = "(10) Error while reading the input file",
         .errnum = EBADF,
         .left = emptied},
        {.name = "read error, created destination removed",
         .destination = absent,
         .setup =
             [] {
                 writeFile("s", "new");
                 // Here lstat finds no "d" before the opening, so the move counts the file as its
                 // own and removes it after the failure.
                 seam.fault = Fault::readSource;
             },
         .message = "(10) Error while reading the input file",
         .errnum = EBADF,
         .left = nothing},
        {.name = "write error, existing destination kept",
         .setup =
             [] {
                 // The text must be larger than the stream's own buffer for the error to appear
                 // during the copy. A few bytes would wait there until the flush, and the failure
                 // would be message 12.
                 writeFile("s", std::string(100000, 'n'));
                 seam.fault = Fault::writeDestination;
             },
         .message = "(11) Error while writing the output file",
         .errnum = ENOSPC,
         .left = emptied},
        {.name = "write error, created destination removed",
         .destination = absent,
         .setup =
             [] {
                 writeFile("s", std::string(100000, 'n'));
                 seam.fault = Fault::writeDestination;
             },
         .message = "(11) Error while writing the output file",
         .errnum = ENOSPC,
         .left = nothing},
        {.name = "close of the destination fails",
         .setup =
             [] {
                 writeFile("s", "new");
                 seam.fault = Fault::closeDestination;
             },
         .message = "(12) Error while closing the output file",
         .errnum = ENOSPC,
         .left = emptied},
        {.name = "sync of the destination fails: the source stays",
         .setup =
             [] {
                 writeFile("s", "new");
                 // The bytes have reached "d" by the time the sync fails, hence newText. EIO is
                 // not the EINVAL that copyOver lets pass, so it returns before the source is
                 // removed.
                 seam.fault = Fault::syncDestination;
             },
         .message = "(12) Error while closing the output file",
         .errnum = EIO,
         .left = newText},
        {.name = "destination is the source under another name",
         .setup =
             [] {
                 // The loop has already made "d", and link fails on a name that exists.
                 std::remove("d");
                 writeFile("s", "new");
                 // Both names share a device and inode number, which is how the move recognises
                 // them. Opening "d" for writing would have emptied the source too; newText shows
                 // that it was not opened.
                 EXPECT_EQ(link("s", "d"), 0);
             },
         .message = "(17) Source and destination are the same file; nothing done",
         .left = newText},
    };
    for (const auto &c : cases) {
        // "s" may be a directory or a socket from an earlier case, so it is removed whatever its
        // type.
        std::filesystem::remove_all("s");
        std::filesystem::remove_all("d");
        seam = Seam{};
        if (c.destination == file)
            writeFile("d", "old");
        if (c.destination == directory)
            mkdir("d", 0755);
        std::string sourceBefore;
        c.setup();
        // In some cases "s" is missing, a directory or a socket; there are no contents to compare
        // then.
        bool sourceWasFile = std::filesystem::is_regular_file("s");
        if (sourceWasFile)
            sourceBefore = readFile("s");
        // Cleared so that an error number left by setup cannot pass for the move's.
        errno = 0;
        std::string message = str(movefile("s", "d"));
        // Saved at once, and the seam disarmed next, because the checks below make system calls
        // and allocate memory themselves.
        int errnum = errno;
        seam = Seam{};
        EXPECT_EQ(message, c.message) << c.name;
        if (c.errnum != 0) {
            EXPECT_EQ(errnum, c.errnum) << c.name << ": " << std::strerror(errnum);
        }
        if (sourceWasFile) {
            EXPECT_TRUE(std::filesystem::is_regular_file("s")) << c.name;
            EXPECT_EQ(readFile("s"), sourceBefore) << c.name;
        }
        const char *landsAt = c.destination == directory ? "d/s" : "d";
        if (c.left == nothing) {
            EXPECT_FALSE(std::filesystem::exists(landsAt)) << c.name;
        } else {
            // At this point left is oldText, emptied or newText; nothing was dealt with above.
            const char *text = c.left == oldText ? "old" : c.left == emptied ? "" : "new";
            EXPECT_TRUE(std::filesystem::is_regular_file(landsAt) && readFile(landsAt) == text)
                << c.name;
        }
        // One case leaves "d" as a directory without write permission, from which an ordinary user
        // could not delete entries; this lets the next round clear it. Where "d" is absent the
        // call fails without effect.
        chmod("d", 0755);
    }
}

TEST_F(MoveFile, TimesThatCannotBeSetLeaveACompleteCopy)
{
    writeFile("s", "new");
    // Setting the times is the move's last step, after the source is removed. Message 16 therefore
    // differs from the other failures here: the data has moved, and a second attempt would find no
    // source.
    seam.utimeFailsAt = 1;
    EXPECT_EQ(str(movefile("s", "d")), "(16) Cannot set destination_name's 'modified' date");
    EXPECT_FALSE(std::filesystem::exists("s"));
    EXPECT_EQ(readFile("d"), "new");
}

// Times that cannot be set show that the move got past the sync of the
// destination, and leave the device's own times alone.
TEST_F(MoveFile, DeviceDestinationHasNothingToSync)
{
    writeFile("s", "new");
    seam.utimeFailsAt = 1;
    // Syncing this device gives EINVAL, which copyOver accepts. Were it taken as a failure, the
    // message would be 12 and the source would still be there.
    EXPECT_EQ(str(movefile("s", "/dev/null")),
              "(16) Cannot set destination_name's 'modified' date");
    EXPECT_FALSE(std::filesystem::exists("s"));
}

// The buffer size is seen in the first read; that read then fails, so no
// 100 MiB are copied.
TEST_F(MoveFile, BufferGrowsFromOneHundredMebibytes)
{
    // The limit itself belongs to the large buffer: 104857599 is below it and gets 65536 bytes,
    // 104857600 gets 536870912. When that request fails, getBuffer tries again with 65536, and the
    // move goes on.
    struct Case {
        const char *name;
        off_t size;
        size_t failMallocFrom = SIZE_MAX;
        size_t buffer; // what the first read asks for
    } cases[] = {
        {.name = "one byte below", .size = 104857599, .buffer = 65536},
        {.name = "at the boundary", .size = 104857600, .buffer = 536870912},
        {.name = "large buffer not to be had",
         .size = 104857600,
         .failMallocFrom = 536870912,
         .buffer = 65536},
    };
    for (const auto &c : cases) {
        writeFile("s", "");
        // Extending an empty file gives it the size that the move looks at without writing the
        // data.
        ASSERT_EQ(truncate("s", c.size), 0);
        seam = Seam{};
        seam.failMallocFrom = c.failMallocFrom;
        seam.fault = Fault::readSource;
        EXPECT_EQ(str(movefile("s", "d")), "(10) Error while reading the input file") << c.name;
        EXPECT_EQ(seam.lastRead, c.buffer) << c.name;
        // The move created "d", so the failed read removes it again, and the next round also
        // starts without a destination.
        EXPECT_FALSE(std::filesystem::exists("d")) << c.name;
        std::remove("s");
    }
}
} // namespace
