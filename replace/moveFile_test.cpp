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
    for (const auto &c : cases) {
        EXPECT_EQ(getMFErrorNumber(c.text), c.number) << c.text;
        EXPECT_EQ(getRFErrorNumber(c.text), c.number) << c.text;
        EXPECT_STREQ(getMFErrorString(c.text), c.message) << c.text;
        EXPECT_STREQ(getRFErrorString(c.text), c.message) << c.text;
    }
    EXPECT_EQ(getMFErrorNumber(nullptr), -1);
    EXPECT_EQ(getRFErrorNumber(nullptr), -1);
    const char *text = "(1) directory";
    EXPECT_EQ(getRFErrorString(text), text + 4) << "points into the text, copies nothing";
}

// --- movefile ---------------------------------------------------------------

using MoveFile = Scratch;

TEST_F(MoveFile, MovesBytesAndTimes)
{
    struct Case {
        const char *name;
        std::function<void()> setup;
        const char *source, *destination;
        const char *landsAt;
        std::string contents;
    } cases[] = {
        {"between two places", [] { writeFile("s", "bytes\n"); }, "s", "d", "d", "bytes\n"},
        {"into a directory given with a trailing slash",
         [] {
             mkdir("dir", 0755);
             writeFile("s", "x");
         },
         "s", "dir/", "dir/s", "x"},
        {"source path's last component only",
         [] {
             mkdir("from", 0755);
             mkdir("to", 0755);
             writeFile("from/s", "y");
         },
         "from/s", "to", "to/s", "y"},
        {"backslash in the source name becomes a directory level",
         [] {
             mkdir("to", 0755);
             mkdir("to/a", 0755);
             writeFile("a\\b", "z");
         },
         "a\\b", "to", "to/a/b", "z"},
        {"empty file", [] { writeFile("s", ""); }, "s", "d", "d", ""},
        {"a larger file in several buffers", [] { writeFile("s", std::string(200000, 'q')); }, "s",
         "d", "d", std::string(200000, 'q')},
        {"the kernel's copy breaks off, the buffered copy goes on",
         [] {
             writeFile("s", std::string(100000, 'k') + std::string(100000, 'b'));
             seam.kernelCopyLimit = 100000;
         },
         "s", "d", "d", std::string(100000, 'k') + std::string(100000, 'b')},
    };
    for (const auto &c : cases) {
        std::filesystem::remove_all("to");
        std::filesystem::remove_all("dir");
        seam = Seam{};
        c.setup();
        setTimes(c.source, 1000000000, 1100000000, 0);
        EXPECT_EQ(str(movefile(c.source, c.destination)), "(null)") << c.name;
        EXPECT_EQ(seam.kernelCopied, std::min(c.contents.size(), seam.kernelCopyLimit)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(c.source)) << c.name;
        struct stat st = statOf(c.landsAt); // before reading it, which may touch its atime
        EXPECT_EQ(st.st_atime, 1000000000) << c.name;
        EXPECT_EQ(st.st_mtime, 1100000000) << c.name;
        EXPECT_EQ(readFile(c.landsAt), c.contents) << c.name;
        std::remove(c.landsAt);
    }
}

TEST_F(MoveFile, ExistingDestinationKeepsItsIdentity)
{
    writeFile("s", "new contents\n");
    setTimes("s", 1000000000, 1100000000, 999999999);
    writeFile("d", "old and longer contents\n");
    chmod("d", 0641);
    if (chown("d", 65534, 65534) != 0)
        GTEST_SKIP() << "giving a file to another owner needs root";
    ASSERT_EQ(link("d", "hardlink"), 0);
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
    enum Dest { absent, existing, existingDir };
    struct Case {
        const char *name;
        Dest dest;
        std::function<void()> setup; // makes "s" (or not) and arms the seam
        const char *message;
        int errnum;                   // errno after the move, 0: not looked at
        const char *destinationAfter; // contents of "d", or null: absent
    } cases[] = {
        {"missing source", existing, [] {}, "(1) Cannot get the file status of the file to move",
         ENOENT, "old"},
        {"source is a directory", existing, [] { mkdir("s", 0755); },
         "(2) Cannot move entire directories", 0, "old"},
        {"destination directory without owner write bit", existingDir,
         [] {
             writeFile("s", "new");
             chmod("d", 0555);
         },
         "(3) No write permission for destination directory", 0, nullptr},
        {"no memory for the joined name", existingDir,
         [] {
             writeFile("s", "new");
             seam.failMallocFrom = 1;
         },
         "(4) Cannot get memory for  directory + file name", 0, nullptr},
        {"source without owner read bit", existing,
         [] {
             writeFile("s", "new");
             chmod("s", 0266);
         },
         "(5) The input file is marked as no read", 0, "old"},
        {"source without owner write bit", existing,
         [] {
             writeFile("s", "new");
             chmod("s", 0466);
         },
         "(6) Cannot remove the old file; nothing done", 0, "old"},
        {"no memory for the copy buffer", existing,
         [] {
             writeFile("s", "new");
             seam.failMallocFrom = 65536;
         },
         "(7) Cannot get memory for move buffer", 0, "old"},
        {"source cannot be opened (a socket)", existing,
         [] {
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::strcpy(addr.sun_path, "s");
             bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
             close(fd);
             chmod("s", 0600);
         },
         "(8) Cannot open the input file for reading", ENXIO, "old"},
        {"read error, existing destination kept", existing,
         [] {
             writeFile("s", "new");
             seam.fault = Fault::readSource;
         },
         "(10) Error while reading the input file", EBADF, ""},
        {"read error, created destination removed", absent,
         [] {
             writeFile("s", "new");
             seam.fault = Fault::readSource;
         },
         "(10) Error while reading the input file", EBADF, nullptr},
        {"write error, existing destination kept", existing,
         [] {
             writeFile("s", std::string(100000, 'n'));
             seam.fault = Fault::writeDestination;
         },
         "(11) Error while writing the output file", ENOSPC, ""},
        {"write error, created destination removed", absent,
         [] {
             writeFile("s", std::string(100000, 'n'));
             seam.fault = Fault::writeDestination;
         },
         "(11) Error while writing the output file", ENOSPC, nullptr},
        {"close of the destination fails", existing,
         [] {
             writeFile("s", "new");
             seam.fault = Fault::closeDestination;
         },
         "(12) Error while closing the output file", ENOSPC, ""},
        {"sync of the destination fails: the source stays", existing,
         [] {
             writeFile("s", "new");
             seam.fault = Fault::syncDestination;
         },
         "(12) Error while closing the output file", EIO, "new"},
        {"destination is the source under another name", existing,
         [] {
             std::remove("d");
             writeFile("s", "new");
             EXPECT_EQ(link("s", "d"), 0);
         },
         "(17) Source and destination are the same file; nothing done", 0, "new"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove_all("s");
        std::filesystem::remove_all("d");
        seam = Seam{};
        if (c.dest == existing)
            writeFile("d", "old");
        if (c.dest == existingDir)
            mkdir("d", 0755);
        std::string sourceBefore;
        c.setup();
        bool sourceWasFile = std::filesystem::is_regular_file("s");
        if (sourceWasFile)
            sourceBefore = readFile("s");
        errno = 0;
        std::string message = str(movefile("s", "d"));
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
        if (c.dest == existingDir)
            EXPECT_FALSE(std::filesystem::exists("d/s")) << c.name;
        else if (c.destinationAfter == nullptr)
            EXPECT_FALSE(std::filesystem::exists("d")) << c.name;
        else
            EXPECT_TRUE(std::filesystem::is_regular_file("d") &&
                        readFile("d") == c.destinationAfter)
                << c.name;
        chmod("d", 0755);
    }
}

TEST_F(MoveFile, TimesThatCannotBeSetLeaveACompleteCopy)
{
    writeFile("s", "new");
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
    EXPECT_EQ(str(movefile("s", "/dev/null")),
              "(16) Cannot set destination_name's 'modified' date");
    EXPECT_FALSE(std::filesystem::exists("s"));
}

// The buffer size is seen in the first read; that read then fails, so no
// 100 MiB are copied.
TEST_F(MoveFile, BufferGrowsFromOneHundredMebibytes)
{
    struct Case {
        const char *name;
        off_t size;
        size_t failMallocFrom;
        size_t buffer;
    } cases[] = {
        {"one byte below", 104857599, SIZE_MAX, 65536},
        {"at the boundary", 104857600, SIZE_MAX, 536870912},
        {"large buffer not to be had", 104857600, 536870912, 65536},
    };
    for (const auto &c : cases) {
        writeFile("s", "");
        ASSERT_EQ(truncate("s", c.size), 0);
        seam = Seam{};
        seam.failMallocFrom = c.failMallocFrom;
        seam.fault = Fault::readSource;
        EXPECT_EQ(str(movefile("s", "d")), "(10) Error while reading the input file") << c.name;
        EXPECT_EQ(seam.lastRead, c.buffer) << c.name;
        EXPECT_FALSE(std::filesystem::exists("d")) << c.name;
        std::remove("s");
    }
}
} // namespace
