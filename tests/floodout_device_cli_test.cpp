// Command-line tests of floodout as a device tester: --verify, --direct,
// the count so far after a failure or a signal, on files, a loop device
// and small file systems made for the test.
#include "tests/run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <regex>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

const std::string hint = "\"floodout -h\" for help.\n";

std::string count(const std::string &bytes, const std::string &done, const std::string &how = "")
{
    return "floodout: " + bytes + " characters " + done + how + ".\n";
}

RunResult run(const std::vector<std::string> &args, RunOptions options = {})
{
    options.argv0 = "floodout";
    return runProgram(PROGRAM_PATH, args, options);
}

void check(const CliCase &c, RunOptions base = {})
{
    base.argv0 = "floodout";
    checkCli(PROGRAM_PATH, c, base);
}

// A system program by its name, wherever this system keeps it.
RunResult runTool(const std::string &name, const std::vector<std::string> &args)
{
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (access((dir + name).c_str(), X_OK) == 0)
            return runProgram(dir + name, args);
    return {.out = "", .err = name + ": not found", .status = 127};
}

// A loop device over the file at backing, made anew with size bytes
// unless size is -1, set up with losetup's options (--partscan, --offset
// ...); detached again at the end of its scope. device is empty where none
// can be had (why says why).
struct LoopDevice {
    std::string device, why;
    LoopDevice(const std::string &backing, off_t size, std::vector<std::string> options = {})
    {
        if (size >= 0)
            writeFile(backing, "");
        if (size >= 0 && truncate(backing.c_str(), size) != 0) {
            why = std::strerror(errno);
            return;
        }
        options.insert(options.end(), {"--find", "--show", backing});
        RunResult loop = runTool("losetup", options);
        if (loop.status == 0 && !loop.out.empty())
            device = loop.out.substr(0, loop.out.find('\n'));
        else
            why = loop.err;
    }
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;
    ~LoopDevice()
    {
        if (!device.empty())
            runTool("losetup", {"--detach", device});
    }
};

// Makes a new file system on device and mounts it at dir (made here);
// false where either cannot be done.
bool mountedAnew(const std::string &device, const std::string &dir)
{
    mkdir(dir.c_str(), 0700);
    return runTool("mkfs.ext4", {"-q", "-F", device}).status == 0 &&
           mount(device.c_str(), dir.c_str(), "ext4", 0, nullptr) == 0;
}

// Whether the file system at dir takes O_DIRECT.
bool takesDirect(const std::string &dir)
{
    std::string name = dir + "/direct-probe";
    int fd = open(name.c_str(), O_CREAT | O_RDWR | O_DIRECT, 0600);
    unlink(name.c_str());
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

// A file system mounted for a test (root only), unmounted at the end.
struct Mounted {
    std::string path;
    bool ok = false;
    Mounted(const std::string &dir, const char *type, const char *data) : path(dir)
    {
        mkdir(dir.c_str(), 0755);
        ok = mount(type, dir.c_str(), type, 0, data) == 0;
    }
    ~Mounted()
    {
        if (ok)
            umount2(path.c_str(), MNT_DETACH);
    }
};

const char *kind(bool direct)
{
    return direct ? " (O_DIRECT)" : " (cache dropped)";
}

// What --verify reports, from pipes, where the bytes cannot be cached and
// the count line names no way past the cache: status 1 when bytes differ
// or the input ends early, 2 when the check cannot be made to the end.
TEST(FloodoutDeviceCli, Verify)
{
    const std::string differs = "floodout: \"standard input\": first difference at offset ";
    // The map of the ranges not as written, and the verdict on the whole.
    const std::string allGood = "floodout: \"standard input\": every byte verified\n";
    auto ranges = [](const std::string &count, const std::string &lines) {
        return "floodout: \"standard input\": " + count + " not as written:\n" + lines;
    };
    auto verdict = [](const std::string &text) {
        return "floodout: \"standard input\": " + text + "\n";
    };
    const CliCase cases[] = {
        {.name = "letters",
         .args = {"--verify", "5"},
         .streams = {.in = "AAAAA"},
         .err = count("5", "verified") + allGood},
        {.name = "phrase repeats, lowercase k, short and differing",
         .args = {"--verify", "-p", "ab", "1k"},
         .streams = {.in = std::string(1024, 'a')},
         .err = count("1,024", "compared") + differs +
                "1; 512 bytes differ, in 1 of 1 blocks of 4 KiB\n" +
                ranges("1 range", "  0-1,023 changed: 512 bytes differ\n") +
                "floodout: \"standard input\" ended at offset 1,024, before 2,048 bytes\n",
         .status = 1},
        {.name = "phrase",
         .args = {"-p", "a\\tb", "--verify", "2"},
         .streams = {.in = "a\tba\tb"},
         .err = count("6", "verified") + allGood},
        {.name = "only COUNT bytes are read",
         .args = {"--verify", "3"},
         .streams = {.in = "AAAxyz"},
         .err = count("3", "verified") + allGood},
        {.name = "one byte differs",
         .args = {"--verify", "5"},
         .streams = {.in = "AAXAA"},
         .err = count("5", "compared") + differs +
                "2; 1 byte differs, in 1 of 1 blocks of 4 KiB\n" +
                ranges("1 range", "  0-4 changed: 1 byte differs\n") +
                verdict("1 byte in 1 range is bad; the rest verified"),
         .status = 1},
        {.name = "differences in two of three blocks",
         .args = {"--verify", "10000"},
         .streams = {.in = std::string(4094, 'A') + "BB" + std::string(5000, 'A') + "CCC" +
                           std::string(901, 'A')},
         .err =
             count("10,000", "compared") + differs +
             "4,094; 5 bytes differ, in 2 of 3 blocks of 4 KiB\n" +
             ranges("2 ranges",
                    "  0-4,095 changed: 2 bytes differ\n  8,192-9,999 changed: 3 bytes differ\n") +
             verdict("5 bytes in 2 ranges are bad; the rest verified"),
         .status = 1},
        {.name = "input shorter than COUNT",
         .args = {"--verify", "5"},
         .streams = {.in = "AAA"},
         .err = count("3", "verified") +
                "floodout: \"standard input\" ended at offset 3, before 5 bytes\n",
         .status = 1},
        {.name = "empty input",
         .args = {"--verify", "1"},
         .err = count("0", "verified") +
                "floodout: \"standard input\" ended at offset 0, before 1 bytes\n",
         .status = 1},
        {.name = "a directory cannot be read",
         .args = {"--verify", "5", "dir"},
         .before = {directory("dir")},
         .err = count("0", "verified") +
                "floodout: Error reading \"dir\" at offset 0: Is a directory\n",
         .status = 2},
        {.name = "no such file",
         .args = {"--verify", "5", "missing"},
         .err = "floodout: Cannot open file \"missing\" for reading: No such file or directory\n",
         .status = 2},
        {.name = "fresh pseudorandom bytes cannot be compared",
         .args = {"--verify", "-r", "5"},
         .err = "floodout: Option --verify with -r/--random needs --seed: fresh pseudorandom bytes "
                "cannot be compared.\n" +
                hint,
         .status = 2},
        {.name = "repeats beyond the largest count",
         .args = {"--verify", "-p", "ab", "4611686018427387904"},
         .err = "floodout: COUNT is too large (\"4611686018427387904\").\n" + hint,
         .status = 2},
    };
    for (const auto &c : cases)
        check(c);

    // Seeded bytes, and the time line of -t after the count line.
    std::string seeded = run({"-r", "--seed", "v", "100000"}).out;
    ASSERT_EQ(seeded.size(), 100000u);
    RunResult r =
        run({"--verify", "-t", "-r", "--seed", "v", "100000"}, {.streams = {.in = seeded}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(count("100,000", "verified") +
                          "'floodout' read time: .* \\([0-9]+\\.[0-9]{6} seconds total\\)"
                          "(  [0-9]+\\.[0-9]{3} [kMGTP]?B/s)?\n"
                          "floodout: \"standard input\": every byte verified\n")))
        << r.err;
}

// n with a comma between groups of three digits.
std::string grouped(long long n)
{
    // Appended a digit at a time: g++ 12 at -O2 takes an insert into the
    // string for an overlapping copy.
    std::string digits = std::to_string(n), s;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            s += ',';
        s += digits[i];
    }
    return s;
}

// Writes bytes at offset of the device or file, to the device.
void overwrite(const std::string &path, off_t offset, const std::string &bytes)
{
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(fsync(fd), 0);
    close(fd);
}

// A card tested end to end: 64 MiB (16 MiB under the sanitizers) written with a seed to a loop
// device (or, where none can be set up, a file) and verified; then the device made to give back
// what cards that fail give back, one kind after another, each with its exact map, verdict and
// status; then a write resumed with --offset.
TEST(FloodoutDeviceCli, EndToEnd)
{
#ifdef __SANITIZE_ADDRESS__
    constexpr size_t size = 16 << 20; // the same steps, four times as fast
#else
    constexpr size_t size = 64 << 20;
#endif
    const std::string sizeText = grouped(size), countText = std::to_string(size >> 20) + "M";
    ScratchDir dir(3 * size);
    const std::string backing = dir / "card";
    LoopDevice loop(backing, size);
    const bool onLoop = !loop.device.empty();
    const std::string device = onLoop ? loop.device : backing;
    if (!onLoop)
        std::fprintf(stderr, "no loop device (%s): testing on a file\n", loop.why.c_str());
    const char *how = kind(onLoop || takesDirect(dir.path));

    RunResult r = run({"-r", "--seed", "card", countText, device});
    EXPECT_EQ(r.err, count(sizeText, "written"));
    ASSERT_EQ(r.status, 0);
    r = run({"--verify", "-r", "--seed", "card", countText, device});
    EXPECT_EQ(r.err, count(sizeText, "verified", how) + "floodout: \"" + device +
                         "\": every byte verified\n");
    EXPECT_EQ(r.status, 0);

    ASSERT_EQ(run({"-r", "--seed", "card", countText, dir / "expected"}).status, 0);
    const std::string expected = readFile(dir / "expected");
    ASSERT_EQ(expected.size(), size);
    const std::string named = "floodout: \"" + device + "\": ";
    const std::string compared = count(sizeText, "compared", how);
    auto verify = [&](RunOptions options = {}) {
        return run({"--verify", "-r", "--seed", "card", countText, device}, options);
    };

    // One block spoilt, every byte of it: neither written nor another
    // offset's bytes.
    const off_t spoilt = 5 * 1048576 + 7 * 4096;
    std::string block = expected.substr(spoilt, 4096);
    for (char &c : block)
        c = static_cast<char>(c ^ 0xff);
    overwrite(device, spoilt, block);
    r = verify();
    EXPECT_EQ(r.err, compared + named + "1 range not as written:\n  5,271,552-5,275,647 other\n" +
                         named + "4,096 bytes in 1 range are bad; the rest verified\n");
    EXPECT_EQ(r.status, 1);
    overwrite(device, spoilt, expected.substr(spoilt, 4096));

    // Three bytes of a block changed, as a worn cell changes them.
    std::string worn = expected.substr(spoilt, 4096);
    for (size_t at : {7u, 100u, 4095u})
        worn[at] = static_cast<char>(worn[at] ^ 0x10);
    overwrite(device, spoilt, worn);
    r = verify();
    EXPECT_EQ(r.err,
              compared + named +
                  "1 range not as written:\n  5,271,552-5,275,647 changed: 3 bytes differ\n" +
                  named + "3 bytes in 1 range are bad; the rest verified\n");
    EXPECT_EQ(r.status, 1);
    overwrite(device, spoilt, expected.substr(spoilt, 4096));

    // A block that cannot be read: the check goes on past it, and still
    // finds a block zeroed further on in the same 1 MiB read, or none at
    // all when the unreadable block is the first.
    auto badRead = [](off_t at) {
        return RunOptions{.env = {{"LD_PRELOAD", SYNC_SHIM},
                                  {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                                  {"SYNCSHIM_BAD_READ", std::to_string(at + 100) + ":1"}}};
    };
    const off_t zeroed = spoilt + 3 * 4096;
    overwrite(device, zeroed, std::string(4096, '\0'));
    r = verify(badRead(spoilt));
    EXPECT_EQ(r.err, compared + named +
                         "2 ranges not as written:\n  5,271,552-5,275,647 unreadable\n"
                         "  5,283,840-5,287,935 never written (zeros)\n" +
                         named + "8,192 bytes in 2 ranges are bad; the rest verified\n");
    EXPECT_EQ(r.status, 1);
    overwrite(device, zeroed, expected.substr(zeroed, 4096));
    r = verify(badRead(0));
    EXPECT_EQ(r.err, compared + named + "1 range not as written:\n  0-4,095 unreadable\n" + named +
                         "4,096 bytes in 1 range are bad; the rest verified\n");
    EXPECT_EQ(r.status, 1);

    // A fake that holds less than it claims, at a size that is no power of
    // two, and wraps: a write at offset x lands at x modulo its real size,
    // so after the whole run each offset holds the last bytes written to
    // its place, and only the last lap reads back as written.
    const size_t real = size * 3 / 8 + 65536;
    std::string held(size, '\0');
    for (size_t x = 0; x < size; x++)
        held[x] = expected[x + real * ((size - 1 - x) / real)];
    overwrite(device, 0, held);
    r = verify();
    EXPECT_EQ(r.err, compared + named + "2 ranges not as written:\n  0-" +
                         grouped(size - 2 * real - 1) +
                         " moved: holds what was written at offset " + grouped(2 * real) + "\n  " +
                         grouped(size - 2 * real) + "-" + grouped(size - real - 1) +
                         " moved: holds what was written at offset " + grouped(size - real) + "\n" +
                         named + "real capacity " + grouped(real) + " of " + sizeText +
                         " bytes: writes past it come back at offset 0\n");
    EXPECT_EQ(r.status, 1);
    // The same with a block of its last lap, which is real storage, gone
    // bad: the wrap is still named, and the block counted beside it.
    const off_t lastLapBlock = size - 2 * 4096;
    overwrite(device, lastLapBlock, std::string(4096, '\0'));
    r = verify();
    EXPECT_EQ(r.err, compared + named + "3 ranges not as written:\n  0-" +
                         grouped(size - 2 * real - 1) +
                         " moved: holds what was written at offset " + grouped(2 * real) + "\n  " +
                         grouped(size - 2 * real) + "-" + grouped(size - real - 1) +
                         " moved: holds what was written at offset " + grouped(size - real) +
                         "\n  " + grouped(lastLapBlock) + "-" + grouped(lastLapBlock + 4095) +
                         " never written (zeros)\n" + named + "real capacity " + grouped(real) +
                         " of " + sizeText +
                         " bytes: writes past it come back at offset 0; besides the wrap, 4,096 "
                         "bytes in 1 range are bad\n");
    EXPECT_EQ(r.status, 1);

    // Ones that lose what lies past their real size: zeros, or erased
    // flash, come back.
    struct Lost {
        size_t real;
        char fill;
        const char *kind, *note;
    };
    for (const Lost &lost :
         {Lost{size / 2, '\0', "zeros", "zeros"}, Lost{size / 4, '\xff', "0xFF", "0xFF bytes"}}) {
        overwrite(device, 0,
                  expected.substr(0, lost.real) + std::string(size - lost.real, lost.fill));
        r = verify();
        EXPECT_EQ(r.err, compared + named + "1 range not as written:\n  " + grouped(lost.real) +
                             "-" + grouped(size - 1) + " never written (" + lost.kind + ")\n" +
                             named + "real capacity " + grouped(lost.real) + " of " + sizeText +
                             " bytes: what lies past it is lost (reads give " + lost.note + ")\n");
        EXPECT_EQ(r.status, 1);
    }

    // A write cut short and resumed with --offset leaves exactly the bytes
    // of an unbroken one.
    overwrite(device, 0, std::string(size, '\0'));
    ASSERT_EQ(
        run({"-r", "--seed", "card", "--offset", "0", std::to_string(size / 3), device}).status, 0);
    r = run(
        {"-r", "--seed", "card", "--offset", std::to_string(size / 3 - 1000), countText, device});
    EXPECT_EQ(r.err, count(grouped(size - size / 3 + 1000), "written"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(readFile(backing) == expected) << "resumed write";
    r = run({"--verify", "-r", "--seed", "card", "--offset", std::to_string(size / 2), countText,
             device});
    EXPECT_EQ(r.err, count(grouped(size / 2), "verified", how) + named + "every byte from offset " +
                         grouped(size / 2) + " verified\n");
    EXPECT_EQ(r.status, 0);
}

// A check from an offset gives a verdict on the bytes it read, never on
// those below the offset: a loss that begins above it is still the real
// capacity, one that begins at it is only the bytes read; a wrap that the
// part read shows is still a wrap.
TEST(FloodoutDeviceCli, VerifyFromAnOffset)
{
    ScratchDir dir;
    const char *how = kind(takesDirect(dir.path));
    ASSERT_EQ(run({"-r", "--seed", "s", "1000000", dir / "good"}).status, 0);
    const std::string written = readFile(dir / "good");
    ASSERT_EQ(written.size(), 1000000u);
    // What is left of the bytes past 600,000 is zeros.
    writeFile(dir / "lost", written.substr(0, 600000) + std::string(400000, '\0'));
    // A device of 300,032 bytes that wraps: each offset holds the last
    // bytes written to its place.
    const size_t real = 300032;
    std::string held(written.size(), '\0');
    for (size_t x = 0; x < held.size(); x++)
        held[x] = written[x + real * ((held.size() - 1 - x) / real)];
    writeFile(dir / "wraps", held);

    auto verify = [](const std::string &offset, const std::string &file) {
        return std::vector<std::string>{"--verify", "-r",   "--seed",  "s",
                                        "--offset", offset, "1000000", file};
    };
    const std::string lostMap = "floodout: \"lost\": 2 ranges not as written:\n"
                                "  598,016-602,111 other\n"
                                "  602,112-999,999 never written (zeros)\n";
    const CliCase cases[] = {
        {.name = "below the loss: the real capacity",
         .args = verify("4096", "lost"),
         .err = count("995,904", "compared", how) + lostMap +
                "floodout: \"lost\": real capacity 598,016 of 1,000,000 bytes: what lies past "
                "it is lost\n",
         .status = 1},
        {.name = "inside the loss: only the bytes read are lost",
         .args = verify("700000", "lost"),
         .err = count("300,000", "compared", kind(false)) +
                "floodout: \"lost\": 1 range not as written:\n"
                "  700,000-999,999 never written (zeros)\n"
                "floodout: \"lost\": nothing verified from offset 700,000: all 300,000 bytes "
                "from there are lost (reads give zeros)\n",
         .status = 1},
        {.name = "nothing bad from the offset on",
         .args = verify("700000", "good"),
         .err = count("300,000", "verified", kind(false)) +
                "floodout: \"good\": every byte from offset 700,000 verified\n"},
        {.name = "a wrap seen from past its first block",
         .args = verify("4096", "wraps"),
         .err = count("995,904", "compared", how) +
                "floodout: \"wraps\": 6 ranges not as written:\n"
                "  4,096-98,303 moved: holds what was written at offset 904,192\n"
                "  98,304-102,399 other\n"
                "  102,400-397,311 moved: holds what was written at offset 702,464\n"
                "  397,312-401,407 other\n"
                "  401,408-696,319 moved: holds what was written at offset 701,440\n"
                "  696,320-700,415 other\n"
                "floodout: \"wraps\": real capacity 300,032 of 1,000,000 bytes: writes past it "
                "come back at offset 0\n",
         .status = 1},
    };
    for (const auto &c : cases)
        check(c, {.cwd = dir.path});
}

// Past the page cache both ways: O_DIRECT where the file system takes it
// (here, the scratch directory's), and where it refuses (ramfs, mounted
// when the test runs as root) the cache dropped instead. A size that is no
// whole number of 4 KiB blocks leaves a tail, written and read without
// O_DIRECT.
TEST(FloodoutDeviceCli, PastTheCache)
{
    ScratchDir dir;
    Mounted ramfs(dir / "ramfs", "ramfs", nullptr);
    struct Place {
        std::string dir;
        bool direct;
    };
    std::vector<Place> places;
    if (takesDirect(dir.path))
        places.push_back({dir.path, true});
    else
        std::fprintf(stderr, "%s refuses O_DIRECT: only the cache-dropping path\n",
                     dir.path.c_str());
    if (ramfs.ok && !takesDirect(ramfs.path))
        places.push_back({ramfs.path, false});
    else
        std::fprintf(stderr, "no ramfs (not root?): no file system that refuses O_DIRECT\n");
    if (places.empty())
        GTEST_SKIP() << "no file system to test either path on";

    for (const auto &place : places) {
        const char *how = kind(place.direct);
        std::string file = place.dir + "/out";
        const std::string good = "floodout: \"" + file + "\": every byte verified\n";
        struct Step {
            std::vector<std::string> args;
            std::string err;
            int status = 0;
        };
        const Step steps[] = {
            {{"--direct", "-r", "--seed", "tail", "1000003", file},
             count("1,000,003", "written", how)},
            {{"--verify", "-r", "--seed", "tail", "1000003", file},
             count("1,000,003", "verified", how) + good},
            // O_DIRECT takes no unaligned offset: the cache is dropped instead.
            {{"--direct", "-r", "--seed", "tail", "--offset", "100", "1000003", file},
             count("999,903", "written", kind(false))},
            {{"--verify", "-r", "--seed", "tail", "1000003", file},
             count("1,000,003", "verified", how) + good},
            {{"--direct", "-s", "-p", "xyz", "3", file}, count("9", "written", how)},
            {{"--verify", "-p", "xyz", "3", file}, count("9", "verified", how) + good},
            {{"--verify", "-p", "xyz", "4", file},
             count("9", "verified", how) + "floodout: \"" + file +
                 "\" ended at offset 9, before 12 bytes\n",
             1},
        };
        for (const auto &step : steps) {
            RunResult r = run(step.args);
            EXPECT_EQ(r.err, step.err) << place.dir << " " << step.args[0];
            EXPECT_EQ(r.status, step.status) << place.dir << " " << step.args[0];
        }
        EXPECT_EQ(readFile(file), "xyzxyzxyz");
        // The same bytes as through the stream.
        run({"--direct", "-r", "--seed", "tail", "1000003", file});
        EXPECT_EQ(readFile(file), run({"-r", "--seed", "tail", "1000003"}).out) << place.dir;
    }
}

// A device that takes nothing: the count line says so before the message,
// whether the first write fails or bytes small enough to be buffered would
// have failed only on the close.
TEST(FloodoutDeviceCli, DeviceThatTakesNothing)
{
    const std::string full = ": No space left on device\n";
    const CliCase cases[] = {
        {.name = "five letters, flushed",
         .args = {"-s", "5", "/dev/full"},
         .err = count("0", "written") + "floodout: Error writing to \"/dev/full\"" + full,
         .status = 1},
        {.name = "seeded, standard output",
         .args = {"-r", "--seed", "x", "100000"},
         .streams = {.outPath = "/dev/full"},
         .err = count("0", "written") + "floodout: Error writing to \"standard output\"" + full,
         .status = 1},
    };
    for (const auto &c : cases)
        check(c);
}

// An offset that the output cannot reach (a pipe; past a device's end) is
// told before the run starts, with no count: nothing was written, and no
// write failed. A rate log that the run made goes again.
TEST(FloodoutDeviceCli, OffsetTheOutputCannotReach)
{
    ScratchDir dir;
    const std::string log = dir / "log";
    const std::string seek = "floodout: Cannot go to offset 2,097,152 of ";
    check({.name = "a pipe",
           .args = {"--offset", "2M", "--rate-log", log, "4M", "/dev/stdout"},
           .err = seek + "\"/dev/stdout\": Illegal seek\n",
           .status = 1});
    EXPECT_NE(access(log.c_str(), F_OK), 0) << "the rate log made for the run";

    const std::string backing = dir / "card";
    LoopDevice loop(backing, 1 << 20);
    if (loop.device.empty())
        GTEST_SKIP() << "no loop device: " << loop.why;
    const std::string &device = loop.device;
    check({.name = "past the device's end",
           .args = {"-s", "--offset", "2M", "4M", device},
           .err = seek + "\"" + device + "\": Invalid argument\n",
           .status = 1});
    check(
        {.name = "at the device's end",
         .args = {"-s", "--offset", "1M", "4M", device},
         .err = "floodout: Cannot go to offset 1,048,576 of \"" + device + "\": Invalid argument\n",
         .status = 1});
}

// A full file system: the count line gives the bytes it took, which the
// file holds, and the offset to go on from, before the message. Through the
// stream and with O_DIRECT.
TEST(FloodoutDeviceCli, FullFileSystem)
{
    ScratchDir dir;
    Mounted small(dir / "small", "tmpfs", "size=1m");
    if (!small.ok)
        GTEST_SKIP() << "cannot mount a small tmpfs (not root?)";
    const std::string full =
        "floodout: to go on from there, run the same command with --offset 1048576\n"
        "floodout: Error writing to \"small/out\": No space left on device\n";
    const CliCase cases[] = {
        {.name = "letters, flushed",
         .args = {"-s", "3M", "small/out"},
         .err = count("1,048,576", "written") + full,
         .status = 1},
        {.name = "seeded bytes",
         .args = {"-r", "--seed", "full", "3M", "small/out"},
         .err = count("1,048,576", "written") + full,
         .status = 1},
        {.name = "a phrase past the cache",
         .args = {"--direct", "-p", "abc", "1M", "small/out"},
         .err = count("1,048,576", "written", kind(takesDirect(small.path))) + full,
         .status = 1},
    };
    for (const auto &c : cases) {
        check(c, {.cwd = dir.path});
        EXPECT_EQ(statOf(dir / "small/out").st_size, 1048576) << c.name;
        unlink((dir / "small/out").c_str());
    }
}

// Waits until the program catches SIGINT, as /proc shows, so that a signal
// meets its handler and not a program still starting (slowly, under the
// sanitizers on a busy machine). False after ten seconds.
bool catchesSignals(pid_t pid)
{
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    for (int i = 0; i < 1000; i++) {
        std::string text = readFile(status);
        size_t at = text.find("SigCgt:\t");
        if (at != std::string::npos &&
            (std::stoull(text.substr(at + 8, 16), nullptr, 16) >> (SIGINT - 1) & 1) != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Ended by SIGINT or SIGTERM at a random moment, a write reports the bytes
// the output holds and a check the bytes it compared, then ends by the
// signal. SIGUSR1 asks for the count so far and the run goes on.
TEST(FloodoutDeviceCli, Signals)
{
    ScratchDir dir(2u << 30);
    std::string out = dir / "out";
    std::mt19937 random(std::random_device{}());
    const std::regex countLine("floodout: ([0-9,]+) characters (written|verified)( \\(O_DIRECT\\)| "
                               "\\(cache dropped\\))?\\.\n");
    auto bytes = [](const std::string &text) {
        std::string digits;
        for (char c : text)
            if (c != ',')
                digits += c;
        return std::stoll(digits);
    };
    struct SignalCase {
        const char *name;
        std::vector<std::string> args;
        int signal;
    };
    const SignalCase cases[] = {
        {"SIGINT, seeded", {"-r", "--seed", "stop", "8G", out}, SIGINT},
        {"SIGTERM, letters with -s", {"-s", "8G", out}, SIGTERM},
        {"SIGINT, past the cache", {"--direct", "-p", "abc", "8G", out}, SIGINT},
    };
    for (const auto &c : cases) {
        Started child = startProgram(PROGRAM_PATH, c.args, {.argv0 = "floodout"});
        EXPECT_TRUE(catchesSignals(child.pid)) << c.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 250));
        kill(child.pid, c.signal);
        RunResult r = finishProgram(child);
        EXPECT_EQ(r.status, 128 + c.signal) << c.name;
        // The count, then where a run with --offset goes on: there, or at
        // the last whole block past the cache; nothing when no whole block
        // was done (a slow device may take the signal inside its first).
        std::smatch m;
        std::string text = r.err.substr(0, r.err.find('\n') + 1);
        ASSERT_TRUE(std::regex_match(text, m, countLine)) << c.name << ": " << r.err;
        long long done = bytes(m[1]);
        EXPECT_EQ(done, statOf(out).st_size) << c.name;
        if (m[3] == " (O_DIRECT)")
            done -= done % 4096;
        const std::string goOn =
            "floodout: to go on from there, run the same command with --offset " +
            std::to_string(done) + "\n";
        EXPECT_EQ(r.err.substr(text.size()), done == 0 ? "" : goOn) << c.name;
    }

    // Ctrl-C reaches a check that waits on a pipe that has gone quiet, and a
    // write to a pipe that is not read until the end: the check reports the
    // two bytes it had, the write the bytes the pipe took.
    for (bool check : {true, false}) {
        std::vector<std::string> args = {"--verify", "-p", "ab", "10"};
        if (!check)
            args = {"--seed", "q", "-r", "1M"};
        Started child =
            startProgram(PROGRAM_PATH, args, {.streams = {.in = "ab"}, .argv0 = "floodout"});
        ASSERT_EQ(write(child.in, child.input.data(), child.input.size()), 2);
        child.input.clear();
        int kept = dup(child.in); // so that the pipe stays open until the end
        EXPECT_TRUE(catchesSignals(child.pid)) << args[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(child.pid, SIGINT);
        RunResult r = finishProgram(child);
        close(kept);
        EXPECT_EQ(r.status, 128 + SIGINT) << args[0];
        EXPECT_EQ(r.err, check ? count("2", "verified")
                               : count(grouped(static_cast<long long>(r.out.size())), "written"))
            << args[0];
    }

    // A stop while the run waits to open a FIFO ends it by the signal, with
    // no message, and the rate log made for it goes.
    const std::string fifo = dir / "fifo", log = dir / "log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-s", "10", fifo},
                                                 {"--verify", "10", fifo},
                                                 {"--rate-log", log, "10", fifo}}) {
        Started waiting = startProgram(PROGRAM_PATH, args, {.argv0 = "floodout"});
        EXPECT_TRUE(catchesSignals(waiting.pid)) << args[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // into its open
        kill(waiting.pid, SIGTERM);
        RunResult r = finishProgram(waiting);
        EXPECT_EQ(r.status, 128 + SIGTERM) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_NE(access(log.c_str(), F_OK), 0) << args[0] << ": the rate log made for the run";
    }

    // A check, asked twice for its count so far, then stopped: letters
    // compared with the zeros of /dev/zero, all of them different.
    Started child =
        startProgram(PROGRAM_PATH, {"--verify", "8G", "/dev/zero"}, {.argv0 = "floodout"});
    EXPECT_TRUE(catchesSignals(child.pid));
    for (int usr1 = 0; usr1 < 2; usr1++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        kill(child.pid, SIGUSR1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    kill(child.pid, SIGINT);
    RunResult r = finishProgram(child);
    const std::string soFar =
        "floodout: [0-9,]+ characters compared\\.\n'floodout' read time: .*\n";
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_TRUE(std::regex_match(
        r.err,
        std::regex(
            soFar + soFar +
            "floodout: ([0-9,]+) characters compared\\.\nfloodout: \"/dev/zero\": first "
            "difference at offset 0; \\1 bytes differ, in [0-9,]+ of [0-9,]+ blocks of 4 KiB\n"
            "floodout: \"/dev/zero\": 1 range not as written:\n"
            "  0-[0-9,]+ changed: \\1 bytes differ\n"
            "floodout: to go on from there, run the same command with --offset [0-9]+\n")))
        << r.err;
}

// A block that cannot be read near the end of a file that ends before
// COUNT: the unreadable range stops where the file does, and the check
// ends there, with the offset where the input ended.
TEST(FloodoutDeviceCli, UnreadableNearTheEnd)
{
    ScratchDir dir;
    const char *how = kind(takesDirect(dir.path));
    const std::string seeded = run({"-r", "--seed", "s", "1572864"}).out;
    ASSERT_EQ(seeded.size(), 1572864u);
    auto badRead = [](const char *at) {
        return Env{{"LD_PRELOAD", SYNC_SHIM},
                   {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                   {"SYNCSHIM_BAD_READ", std::string(at) + ":1"}};
    };
    const std::vector<std::string> verify2M = {"--verify", "-r", "--seed", "s", "2M", "short"};
    const CliCase cases[] = {
        {.name = "the bad block is the one the end cuts",
         .args = verify2M,
         .env = badRead("1048600"),
         .before = {{"short", seeded.substr(0, 1049088)}},
         .err = count("1,049,088", "compared", how) +
                "floodout: \"short\": 1 range not as written:\n"
                "  1,048,576-1,049,087 unreadable\n"
                "floodout: \"short\" ended at offset 1,049,088, before 2,097,152 bytes\n",
         .status = 1},
        {.name = "good blocks between the bad one and the end",
         .args = verify2M,
         .env = badRead("1258291"),
         .before = {{"short", seeded}},
         .err = count("1,572,864", "compared", how) +
                "floodout: \"short\": 1 range not as written:\n"
                "  1,257,472-1,261,567 unreadable\n"
                "floodout: \"short\" ended at offset 1,572,864, before 2,097,152 bytes\n",
         .status = 1},
        {.name = "a file of COUNT bytes: no end before it",
         .args = {"--verify", "-r", "--seed", "s", "1572864", "short"},
         .env = badRead("1258291"),
         .before = {{"short", seeded}},
         .err = count("1,572,864", "compared", how) +
                "floodout: \"short\": 1 range not as written:\n"
                "  1,257,472-1,261,567 unreadable\n"
                "floodout: \"short\": 4,096 bytes in 1 range are bad; the rest verified\n",
         .status = 1},
    };
    for (const auto &c : cases)
        check(c);
}

// A check from an offset that is no multiple of 16 compares each 4 KiB
// block of the data whole, also where a 1 MiB read ends: a piece of a block
// from such an offset names no offset, and showed as other, every MiB.
TEST(FloodoutDeviceCli, VerifyFromAnUnalignedOffset)
{
    const std::string written = run({"-r", "--seed", "s", "3000000"}).out;
    ASSERT_EQ(written.size(), 3000000u);
    // A device of 1,200,128 bytes that wraps: each offset holds the last
    // bytes written to its place.
    const size_t real = 1200128;
    std::string wraps(written.size(), '\0');
    for (size_t x = 0; x < wraps.size(); x++)
        wraps[x] = written[x + real * ((wraps.size() - 1 - x) / real)];
    // One whose bytes past 2,002,944 are those written from offset 0 on.
    const std::string mirrors = written.substr(0, 2002944) + written.substr(0, 3000000 - 2002944);
    auto verify = [](const char *file) {
        return std::vector<std::string>{"--verify", "-r",     "--seed",  "s",
                                        "--offset", "100001", "3000000", file};
    };
    const CliCase cases[] = {
        {.name = "a wrap",
         .args = verify("wraps"),
         .before = {{"wraps", wraps}},
         .err = count("2,899,999", "compared", kind(false)) +
                "floodout: \"wraps\": 5 ranges not as written:\n"
                "  100,001-102,399 other\n"
                "  102,400-598,015 moved: holds what was written at offset 2,502,656\n"
                "  598,016-602,111 other\n"
                "  602,112-1,798,143 moved: holds what was written at offset 1,802,240\n"
                "  1,798,144-1,802,239 changed: 1,721 bytes differ\n"
                "floodout: \"wraps\": real capacity 1,200,128 of 3,000,000 bytes: writes past "
                "it come back at offset 0\n",
         .status = 1},
        {.name = "a tail that gives the bytes of other offsets",
         .args = verify("mirrors"),
         .before = {{"mirrors", mirrors}},
         .err = count("2,899,999", "compared", kind(false)) +
                "floodout: \"mirrors\": 1 range not as written:\n"
                "  2,002,944-2,999,999 moved: holds what was written at offset 0\n"
                "floodout: \"mirrors\": real capacity 2,002,944 of 3,000,000 bytes: what lies "
                "past it is lost (reads give bytes written at other offsets)\n",
         .status = 1},
    };
    for (const auto &c : cases)
        check(c);
}

// A rate log in the block device checked would write its header over the
// bytes read: on another node of it, in the file behind a loop device or in
// another loop device over that file, or on a file system that it holds.
// It is refused before anything is written.
TEST(FloodoutDeviceCli, RateLogInTheDeviceChecked)
{
    ScratchDir dir;
    const std::string backing = dir / "card";
    LoopDevice loop(backing, 1 << 20);
    if (loop.device.empty())
        GTEST_SKIP() << "no loop device: " << loop.why;
    const std::string &device = loop.device;
    struct stat st;
    ASSERT_EQ(stat(device.c_str(), &st), 0);
    const std::string alias = dir / "alias";
    if (mknod(alias.c_str(), S_IFBLK | 0600, st.st_rdev) != 0)
        GTEST_SKIP() << "mknod: " << std::strerror(errno);
    ASSERT_EQ(run({"-r", "--seed", "card", "1M", device}).status, 0);
    const std::string refused = "floodout: Option --rate-log must name a file other than the one ";
    LoopDevice second(backing, -1), overIt(device, -1), overAlias(alias, -1);
    if (second.device.empty() || overIt.device.empty() || overAlias.device.empty())
        GTEST_SKIP() << "no more loop devices: " << second.why << overIt.why << overAlias.why;
    for (const std::string &log : {alias, backing, second.device, overIt.device, overAlias.device})
        for (bool check : {true, false}) {
            std::vector<std::string> args = {"-r", "--seed", "card", "--rate-log",
                                             log,  "1M",     device};
            if (check)
                args.insert(args.begin(), "--verify");
            RunResult r = run(args);
            EXPECT_EQ(r.err,
                      refused + (check ? "read" : "written") + ".\n\"floodout -h\" for help.\n")
                << log;
            EXPECT_EQ(r.status, check ? 2 : 1) << log;
        }
    RunResult r = run({"--verify", "-r", "--seed", "card", "1M", device});
    EXPECT_EQ(r.status, 0) << r.err;
    // Loop devices over two parts of one file share no bytes, also where
    // the first one, set up over the file before it grew, has no limit.
    const std::string grown = dir / "grown";
    LoopDevice firstHalf(backing, -1, {"--sizelimit", "524288"}),
        secondHalf(backing, -1, {"--offset", "524288"}), beforeGrowing(grown, 512 << 10);
    ASSERT_EQ(truncate(grown.c_str(), 1 << 20), 0);
    LoopDevice grownPart(grown, -1, {"--offset", "524288"});
    for (const auto &[log, data] : {std::pair{secondHalf.device, firstHalf.device},
                                    std::pair{grownPart.device, beforeGrowing.device}})
        if (!log.empty() && !data.empty()) {
            r = run({"--rate-log", log, "512K", data});
            EXPECT_EQ(r.status, 0) << log << " " << data << ": " << r.err;
        }
    // The file behind a loop device is known by its inode, not its name: the
    // name it was set up by may be gone, and another one lead to it.
    const std::string first = dir / "first", other = dir / "other";
    LoopDevice named(first, 1 << 20);
    ASSERT_EQ(link(first.c_str(), other.c_str()), 0);
    ASSERT_EQ(unlink(first.c_str()), 0);
    if (!named.device.empty()) {
        r = run({"--verify", "--rate-log", other, "1M", named.device});
        EXPECT_EQ(r.err, refused + "read.\n\"floodout -h\" for help.\n");
    }

    const std::string mounted = dir / "mounted";
    if (!mountedAnew(device, mounted))
        GTEST_SKIP() << "no file system on the loop device";
    // A file on that file system shares bytes with the device, with another
    // loop device over its file, and with that file, the image.
    const std::string inside = mounted + "/data";
    writeFile(inside, "AAAAAAAAAA");
    const struct {
        std::string log, data;
    } holders[] = {{mounted + "/log", device},
                   {mounted + "/log", second.device},
                   {mounted + "/log", backing},
                   {backing, inside}};
    for (const auto &h : holders) {
        r = run({"--verify", "--rate-log", h.log, "10", h.data});
        EXPECT_EQ(r.err, refused + "read.\n\"floodout -h\" for help.\n") << h.log << " " << h.data;
        EXPECT_NE(access((mounted + "/log").c_str(), F_OK), 0) << "the log made for the check";
    }
    // A user who may not open the loop device's node is kept from the image
    // as well, by the name the kernel gives for it, line feeds and all.
    const std::string image = dir / "image\nwith a line feed", imageMounted = dir / "image";
    LoopDevice imageLoop(image, 1 << 20);
    if (access("/usr/bin/setpriv", X_OK) == 0 && !imageLoop.device.empty() &&
        mountedAnew(imageLoop.device, imageMounted)) {
        const std::string imageData = imageMounted + "/data";
        writeFile(imageData, "AAAAAAAAAA");
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
        ASSERT_EQ(chown(image.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(imageData.c_str(), 65534, 65534), 0);
        RunOptions nobody{
            .prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}};
        r = run({"--verify", "--rate-log", image, "10", imageData}, nobody);
        EXPECT_EQ(r.err, refused + "read.\n\"floodout -h\" for help.\n");
        umount(imageMounted.c_str());
    }
    umount(mounted.c_str());
}

// A disk and its partitions share bytes: a rate log on the one, or on a
// file system on a partition, is refused for a check of the other.
TEST(FloodoutDeviceCli, RateLogInAPartitionOfTheDevice)
{
    ScratchDir dir;
    const std::string backing = dir / "disk";
    writeFile(backing, "");
    ASSERT_EQ(truncate(backing.c_str(), 16 << 20), 0);
    // Two partitions of 7.5 MiB, from 1 MiB on, in the disk's partition table.
    unsigned char table[66] = {};
    const uint32_t sectors = 15360;
    for (uint32_t i = 0, first = 2048; i < 2; i++, first += sectors) {
        table[16 * i + 4] = 0x83;
        std::memcpy(table + 16 * i + 8, &first, 4);
        std::memcpy(table + 16 * i + 12, &sectors, 4);
    }
    table[64] = 0x55;
    table[65] = 0xaa;
    int fd = open(backing.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, table, sizeof table, 446), static_cast<ssize_t>(sizeof table));
    close(fd);
    LoopDevice loop(backing, -1, {"--partscan"});
    if (loop.device.empty())
        GTEST_SKIP() << "no loop device: " << loop.why;
    const std::string disk = loop.device, partition = disk + "p1", sibling = disk + "p2";
    struct stat st;
    if (stat(sibling.c_str(), &st) != 0) // the kernel left it to the tools
        runTool("partx", {"--add", disk});
    for (const std::string &node : {partition, sibling})
        if (stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
            GTEST_SKIP() << "no node for the loop device's partitions";
    const std::string refused =
        "floodout: Option --rate-log must name a file other than the one read.\n"
        "\"floodout -h\" for help.\n";
    for (const auto &[log, data] : {std::pair{partition, disk}, std::pair{disk, partition}}) {
        RunResult r = run({"--verify", "--rate-log", log, "1M", data});
        EXPECT_EQ(r.err, refused) << log;
        EXPECT_EQ(r.status, 2) << log;
    }
    // Two partitions of one disk share none.
    RunResult sharesNone = run({"--rate-log", sibling, "1M", partition});
    EXPECT_EQ(sharesNone.status, 0) << sharesNone.err;
    // A loop device over the second partition's bytes of the disk's file
    // shares them, also where no sysfs tells where the partition lies.
    LoopDevice overPartition(backing, -1, {"--offset", "8912896", "--sizelimit", "1048576"});
    if (!overPartition.device.empty() &&
        runTool("unshare", {"-m", "/bin/sh", "-c", "mount -t tmpfs none /sys"}).status == 0) {
        RunOptions noSysfs{.prefix = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                      "mount -t tmpfs none /sys && exec \"$0\" \"$@\""}};
        for (const RunOptions &options : {RunOptions{}, noSysfs}) {
            RunResult r =
                run({"--verify", "--rate-log", overPartition.device, "1M", sibling}, options);
            EXPECT_EQ(r.err, refused) << options.prefix.size();
        }
    }
    const std::string mounted = dir / "mounted";
    if (!mountedAnew(partition, mounted))
        GTEST_SKIP() << "no file system on the partition";
    RunResult r = run({"--verify", "--rate-log", mounted + "/log", "1M", disk});
    EXPECT_EQ(r.err, refused);
    umount(mounted.c_str());
}

} // namespace
