// Command-line tests of spacefold's in-place mode (-i, -p, -V): what each run
// prints, its status, and what it leaves on disk.
#include "tests/run.h"
#include "tests/spacefold_help.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

const std::string spaced = "a   b\n", folded = "a\tb\n";
const std::string indented = "        x\n", indentedFolded = "\t\tx\n";

using Files = std::vector<std::pair<std::string, std::string>>;

// The temporary files a run left in dir.
std::vector<std::string> temps(const std::string &dir)
{
    std::vector<std::string> found;
    for (auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("replFile", 0) == 0)
            found.push_back(e.path().filename().string());
    return found;
}

void writeMode(const std::string &path, const std::string &contents, mode_t mode)
{
    writeFile(path, contents);
    chmod(path.c_str(), mode);
}

struct Case {
    const char *name;
    std::function<void(const ScratchDir &)> setup;
    std::vector<std::string> args;
    std::string out, err;
    int status;
    Files after; // each file's contents afterwards
};

void check(const Case &c)
{
    ScratchDir dir;
    c.setup(dir);
    RunOptions options;
    options.cwd = dir.path;
    options.env = {{"SPACEFOLD_SPACING", std::nullopt}};
    RunResult r = runProgram(PROGRAM_PATH, c.args, options);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    for (const auto &[name, contents] : c.after) {
        chmod((dir / name).c_str(), 0644);
        EXPECT_EQ(readFile(dir / name), contents) << c.name << ": " << name;
    }
    EXPECT_EQ(temps(dir.path), std::vector<std::string>{}) << c.name;
}

auto files(Files list)
{
    return [list](const ScratchDir &dir) {
        for (const auto &[name, contents] : list)
            writeFile(dir / name, contents);
    };
}

TEST(SpacefoldInPlaceCli, ConvertsCountsAndRefuses)
{
    const Case cases[] = {
        {"two files",
         files({{"a", spaced}, {"b", indented}}),
         {"-i", "a", "b"},
         "",
         "2 files were converted.\n",
         0,
         {{"a", folded}, {"b", indentedFolded}}},
        {"one file, long options, verbose",
         files({{"a", spaced}}),
         {"--in-place", "--verbose", "a"},
         "Processing \"a\"\n",
         "1 file was converted.\n",
         0,
         {{"a", folded}}},
        {"spacing from -n",
         files({{"b", indented}}),
         {"-i", "-n", "8", "b"},
         "",
         "1 file was converted.\n",
         0,
         {{"b", "\tx\n"}}},
        {"file without runs is rewritten and counted",
         files({{"c", "plain\n"}}),
         {"-i", "c"},
         "",
         "1 file was converted.\n",
         0,
         {{"c", "plain\n"}}},
        {"same name twice: the second pass meets the tab of the first",
         files({{"a", spaced}}),
         {"-i", "a", "a"},
         "",
         "spacefold: Exiting: A TAB character was encountered while reading \"a\".\n\n" + help,
         1,
         {{"a", folded}}},
        {"directory alone",
         [](const ScratchDir &d) { fs::create_directory(d / "d"); },
         {"-i", "d"},
         "",
         "\"d\": directory skipped\n0 files were converted.\n",
         0,
         {}},
        {"directory among files, verbose",
         [](const ScratchDir &d) {
             fs::create_directory(d / "d");
             writeFile(d / "a", spaced);
             writeFile(d / "b", indented);
         },
         {"-iV", "a", "d", "b"},
         "Processing \"a\"\nProcessing \"d\"\nProcessing \"b\"\n",
         "\"d\": directory skipped\n2 files were converted.\n",
         0,
         {{"a", folded}, {"b", indentedFolded}}},
        {"missing file",
         files({{"a", spaced}}),
         {"-i", "nope", "a"},
         "",
         "spacefold: \"nope\": Cannot find [stat()] the file\n1 file was converted.\n"
         "1 file was not converted.\n",
         0,
         {{"a", folded}}},
        {"every refusal, verbose",
         [](const ScratchDir &d) {
             fs::create_directory(d / "d");
             fs::create_symlink("nowhere", d / "dangling");
             mkfifo((d / "fifo").c_str(), 0644);
             writeMode(d / "readonly", spaced, 0444);
             writeMode(d / "writeonly", spaced, 0200);
         },
         {"-i", "-V", "d/", "dangling", "fifo", "/dev/null", "readonly", "writeonly"},
         "Processing \"d/\"\nProcessing \"dangling\"\nProcessing \"fifo\"\n"
         "Processing \"/dev/null\"\nProcessing \"readonly\"\nProcessing \"writeonly\"\n",
         "spacefold: \"d/\": Name must not end in /\n"
         "spacefold: \"dangling\": Cannot find [stat()] the file\n"
         "spacefold: \"fifo\": FIFO/pipe\n"
         "spacefold: \"/dev/null\": character device\n"
         "spacefold: \"readonly\": do not have write permission\n"
         "spacefold: \"writeonly\": do not have read permission\n"
         "0 files were converted.\n6 files were not converted.\n",
         0,
         {{"readonly", spaced}, {"writeonly", spaced}}},
        {"tab in the third of five files",
         files({{"1", spaced}, {"2", indented}, {"3", "a   b\tc\n"}, {"4", spaced}, {"5", spaced}}),
         {"-i", "1", "2", "3", "4", "5"},
         "",
         "spacefold: Exiting: A TAB character was encountered while reading \"3\".\n\n" + help,
         1,
         {{"1", folded}, {"2", indentedFolded}, {"3", "a   b\tc\n"}, {"4", spaced}, {"5", spaced}}},
        {"read error ends the run",
         [](const ScratchDir &) {},
         {"-i", "/proc/self/mem"},
         "",
         "spacefold: \"/proc/self/mem\": error reading input file: Input/output error\n",
         1,
         {}},
    };
    for (const auto &c : cases)
        check(c);
}

struct stat statOf(const std::string &path)
{
    struct stat st {
    };
    stat(path.c_str(), &st);
    return st;
}

TEST(SpacefoldInPlaceCli, KeepsIdentityAndWithPTimes)
{
    for (bool preserve : {false, true}) {
        ScratchDir dir;
        writeMode(dir / "f", spaced, 0640);
        if (chown((dir / "f").c_str(), 65534, 65534) != 0)
            GTEST_SKIP() << "giving a file to another owner needs root";
        ASSERT_EQ(link((dir / "f").c_str(), (dir / "hardlink").c_str()), 0);
        timespec times[2] = {{1000000000, 250000000}, {1100000000, 750000000}};
        utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0);
        struct stat before = statOf(dir / "f");
        time_t started = time(nullptr);

        std::vector<std::string> args = {"-i", "f"};
        if (preserve)
            args.insert(args.begin(), "-p");
        RunOptions options;
        options.cwd = dir.path;
        RunResult r = runProgram(PROGRAM_PATH, args, options);
        struct stat after = statOf(dir / "f");
        EXPECT_EQ(r.err, "1 file was converted.\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, 65534u);
        EXPECT_EQ(after.st_gid, 65534u);
        EXPECT_EQ(after.st_nlink, 2u);
        if (preserve) {
            EXPECT_EQ(after.st_atim.tv_sec, 1000000000);
            EXPECT_EQ(after.st_mtim.tv_sec, 1100000000);
        } else {
            EXPECT_GE(after.st_mtim.tv_sec, started);
        }
        EXPECT_EQ(readFile(dir / "hardlink"), folded);
        EXPECT_EQ(temps(dir.path), std::vector<std::string>{});
    }
}

TEST(SpacefoldInPlaceCli, SymbolicLinkIsFollowed)
{
    ScratchDir dir;
    writeFile(dir / "target", spaced);
    fs::create_symlink("target", dir / "link");
    RunOptions options;
    options.cwd = dir.path;
    RunResult r = runProgram(PROGRAM_PATH, {"-i", "link"}, options);
    EXPECT_EQ(r.err, "1 file was converted.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir / "target"), folded);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

// Refusals that root never meets: the program runs as the unprivileged user
// 65534 from a copy that user can reach, on files root owns.
TEST(SpacefoldInPlaceCli, UnprivilegedUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to an unprivileged user needs root";
    if (access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    ScratchDir dir;
    chmod(dir.path.c_str(), 0777);
    fs::copy_file(PROGRAM_PATH, dir / "spacefold");
    chmod((dir / "spacefold").c_str(), 0755);
    RunOptions options;
    options.cwd = dir.path;
    options.prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    auto run = [&](const std::vector<std::string> &args) {
        return runProgram(dir / "spacefold", args, options);
    };

    writeMode(dir / "secret", spaced, 0600);
    RunResult r = run({"-i", "secret"});
    EXPECT_EQ(r.err, "spacefold: Cannot open file \"secret\" for input: Permission denied\n"
                     "Try \"spacefold -h\" for help.\n0 files were converted.\n"
                     "1 file was not converted.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir / "secret"), spaced);
    EXPECT_EQ(temps(dir.path), std::vector<std::string>{});

    // The owner may write it, the user may not: the move fails, and the
    // converted text stays in the temporary file the message names.
    writeMode(dir / "theirs", spaced, 0644);
    r = run({"-i", "theirs"});
    std::vector<std::string> left = temps(dir.path);
    ASSERT_EQ(left.size(), 1u) << r.err;
    EXPECT_EQ(r.err, "spacefold: \"theirs\": Error while moving a temporary file \"" + left[0] +
                         "\"to file name \"theirs\": Cannot open the output file for writing: "
                         "Permission denied: original file may be damaged or lost\n"
                         "0 files were converted.\n1 file was not converted.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir / "theirs"), spaced);
    EXPECT_EQ(readFile(dir / left[0]), folded);
    fs::remove(dir / left[0]);

    // The file is the user's, but the current directory is not writable.
    fs::create_directory(dir / "locked");
    writeMode(dir / "mine", spaced, 0644);
    if (chown((dir / "mine").c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "giving a file to another owner needs root";
    options.cwd = dir / "locked";
    r = run({"-i", "../mine"});
    EXPECT_EQ(r.err, "spacefold: \"../mine\": Cannot open a temporary file for read/write "
                     "access\n0 files were converted.\n1 file was not converted.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir / "mine"), spaced);
}

// A 64 KiB tmpfs at path while it lives; error says why there is none.
struct SmallFileSystem {
    std::string path, error;
    explicit SmallFileSystem(const std::string &where) : path(where)
    {
        fs::create_directory(path);
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") != 0)
            error = std::string("mounting a small tmpfs needs root and mount rights: ") +
                    std::strerror(errno);
    }
    ~SmallFileSystem()
    {
        if (error.empty())
            umount(path.c_str());
    }
};

// A current directory on a file system with no room left: the temporary file
// can be made but not filled.
TEST(SpacefoldInPlaceCli, FullFileSystemLeavesTheOriginal)
{
    ScratchDir dir;
    std::string full = dir / "full";
    SmallFileSystem mounted(full);
    if (!mounted.error.empty())
        GTEST_SKIP() << mounted.error;
    try {
        writeFile(full + "/filler", std::string(1 << 20, 'x'));
    } catch (const std::exception &) {
        // Expected: the filler takes all the room there is.
    }

    struct FullCase {
        const char *name;
        std::string contents;
        std::string err;
        int status;
    } cases[] = {
        {"the last buffer fails when the temporary file is closed", spaced,
         "spacefold: \"../f\": Error while writing the temporary file: No space left on device: "
         "original file unchanged\n0 files were converted.\n1 file was not converted.\n",
         0},
        {"a write fails during the conversion", std::string(200000, 'y'),
         "spacefold: \"../f\": error writing to temporary file: No space left on device\n", 1},
    };
    for (const auto &c : cases) {
        writeFile(dir / "f", c.contents);
        RunOptions options;
        options.cwd = full;
        RunResult r = runProgram(PROGRAM_PATH, {"-i", "../f"}, options);
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(readFile(dir / "f") == c.contents) << c.name;
        EXPECT_EQ(temps(full), std::vector<std::string>{}) << c.name;
    }
}

// The original's own file system fills up as the converted text is copied
// back (a sparse original takes no room until it is written out): the
// original is cut short, the temporary file named in the message holds the
// converted text, the run goes on with the next file and ends with status 1.
TEST(SpacefoldInPlaceCli, FailedCopyBackEndsWithStatusOne)
{
    ScratchDir dir;
    SmallFileSystem mounted(dir / "small");
    if (!mounted.error.empty())
        GTEST_SKIP() << mounted.error;
    const off_t size = 1 << 20;
    writeFile(dir / "small/f", spaced);
    ASSERT_EQ(truncate((dir / "small/f").c_str(), size), 0);
    writeFile(dir / "g", spaced);

    RunOptions options;
    options.cwd = dir.path;
    RunResult r = runProgram(PROGRAM_PATH, {"-i", "small/f", "g"}, options);
    std::vector<std::string> left = temps(dir.path);
    ASSERT_EQ(left.size(), 1u) << r.err;
    EXPECT_EQ(r.err, "spacefold: \"small/f\": Error while moving a temporary file \"" + left[0] +
                         "\"to file name \"small/f\": Error while writing the output file: No "
                         "space left on device: original file may be damaged or lost\n"
                         "1 file was converted.\n1 file was not converted.\n");
    EXPECT_EQ(r.status, 1);
    std::string converted = folded + std::string(size - spaced.size(), '\0');
    std::string cut = readFile(dir / "small/f");
    EXPECT_TRUE(readFile(dir / left[0]) == converted);
    EXPECT_LT(cut.size(), converted.size());
    EXPECT_TRUE(converted.compare(0, cut.size(), cut) == 0) << "the original is a prefix";
    EXPECT_EQ(readFile(dir / "g"), folded);
}

} // namespace
