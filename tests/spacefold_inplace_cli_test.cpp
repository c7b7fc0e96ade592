// Command-line tests of spacefold's in-place mode (-i, -p, -V): what each run
// prints, its status, and what it leaves on disk.
#include "tests/run.h"
#include "tests/spacefold_help.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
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

void writeMode(const std::string &path, const std::string &contents, mode_t mode)
{
    writeFile(path, contents);
    chmod(path.c_str(), mode);
}

// The refusal of a name like those of an in-place run's own files.
std::string ownName(const std::string &name)
{
    return "spacefold: \"" + name +
           "\": a temporary file or list of an in-place run: run spacefold --recover to put its "
           "files back\n";
}

// SPACEFOLD_SPACING is unset, and no run leaves a temporary file or a list
// of them behind.
void check(CliCase c)
{
    c.absent.push_back("replFile*");
    c.absent.push_back("replList*");
    checkCli(PROGRAM_PATH, c, {.env = noSpacing});
}

TEST(SpacefoldInPlaceCli, ConvertsCountsAndRefuses)
{
    const std::string recoverAlone =
        "spacefold: option --recover takes no files and no other options.\n";
    const CliCase cases[] = {
        {.name = "two files",
         .args = {"-i", "a", "b"},
         .before = {{"a", spaced}, {"b", indented}},
         .err = "2 files were converted.\n",
         .after = {{"a", folded}, {"b", indentedFolded}}},
        {.name = "one file, long options, verbose",
         .args = {"--in-place", "--verbose", "a"},
         .before = {{"a", spaced}},
         .out = "Processing \"a\"\n",
         .err = "1 file was converted.\n",
         .after = {{"a", folded}}},
        {.name = "spacing from -n",
         .args = {"-i", "-n", "8", "b"},
         .before = {{"b", indented}},
         .err = "1 file was converted.\n",
         .after = {{"b", "\tx\n"}}},
        {.name = "file without runs is rewritten and counted",
         .args = {"-i", "c"},
         .before = {{"c", "plain\n"}},
         .err = "1 file was converted.\n",
         .after = {{"c", "plain\n"}}},
        {.name = "a symbolic link is followed: the target changes, the link stays",
         .args = {"-i", "link"},
         .before = {{"target", spaced}, symbolicLink("link", "target")},
         .err = "1 file was converted.\n",
         .after = {{"target", folded}, symbolicLink("link", "target")}},
        {.name = "same name twice: the second pass meets the tab of the first",
         .args = {"-i", "a", "a"},
         .before = {{"a", spaced}},
         .err =
             "spacefold: Exiting: A TAB character was encountered while reading \"a\".\n\n" + help,
         .status = 1,
         .after = {{"a", folded}}},
        {.name = "an empty directory: nothing below it",
         .args = {"-i", "d"},
         .before = {directory("d")},
         .err = "0 files were converted.\n"},
        {.name = "a directory among files, verbose: the files below it in their place",
         .args = {"-iV", "a", "d", "b"},
         .before = {directory("d"), {"d/c", spaced}, {"a", spaced}, {"b", indented}},
         .out = "Processing \"a\"\nProcessing \"d/c\"\nProcessing \"b\"\n",
         .err = "3 files were converted.\n",
         .after = {{"a", folded}, {"d/c", folded}, {"b", indentedFolded}}},
        {.name = "missing file",
         .args = {"-i", "nope", "a"},
         .before = {{"a", spaced}},
         .err = "spacefold: \"nope\": Cannot find [stat()] the file\n1 file was converted.\n"
                "1 file was not converted.\n",
         .after = {{"a", folded}}},
        {.name = "every refusal, verbose",
         .args = {"-i", "-V", "f/", "dangling", "fifo", "/dev/null", "readonly", "writeonly"},
         .before = {{"f", spaced},
                    symbolicLink("dangling", "nowhere"),
                    fifo("fifo"),
                    {.name = "readonly", .contents = spaced, .mode = 0444},
                    {.name = "writeonly", .contents = spaced, .mode = 0200}},
         .out = "Processing \"f/\"\nProcessing \"dangling\"\nProcessing \"fifo\"\n"
                "Processing \"/dev/null\"\nProcessing \"readonly\"\nProcessing \"writeonly\"\n",
         .err = "spacefold: \"f/\": Name must not end in /\n"
                "spacefold: \"dangling\": Cannot find [stat()] the file\n"
                "spacefold: \"fifo\": FIFO/pipe\n"
                "spacefold: \"/dev/null\": character device\n"
                "spacefold: \"readonly\": do not have write permission\n"
                "spacefold: \"writeonly\": do not have read permission\n"
                "0 files were converted.\n6 files were not converted.\n",
         .after = {{"f", spaced}, {"readonly", spaced}, {"writeonly", spaced}}},
        {.name = "tab in the third of five files",
         .args = {"-i", "1", "2", "3", "4", "5"},
         .before =
             {{"1", spaced}, {"2", indented}, {"3", "a   b\tc\n"}, {"4", spaced}, {"5", spaced}},
         .err =
             "spacefold: Exiting: A TAB character was encountered while reading \"3\".\n\n" + help,
         .status = 1,
         .after = {{"1", folded},
                   {"2", indentedFolded},
                   {"3", "a   b\tc\n"},
                   {"4", spaced},
                   {"5", spaced}}},
        {.name = "read error ends the run",
         .args = {"-i", "/proc/self/mem"},
         .err = "spacefold: \"/proc/self/mem\": error reading input file: Input/output error\n",
         .status = 1},
        {.name = "recovery with nothing to recover",
         .args = {"--recover"},
         .err = "0 files were restored.\n"},
        {.name = "recovery takes no files",
         .args = {"--recover", "a"},
         .before = {{"a", spaced}},
         .err = recoverAlone,
         .status = 1,
         .after = {{"a", spaced}}},
        // A check asked for never ends with the status of "would change".
        {.name = "recovery takes no --check, status 2",
         .args = {"--check", "--recover"},
         .err = recoverAlone,
         .status = 2},
        {.name = "recovery takes no --diff, status 2",
         .args = {"--recover", "--diff"},
         .err = recoverAlone,
         .status = 2},
        {.name = "recovery takes no -l",
         .args = {"--recover", "-l"},
         .err = recoverAlone,
         .status = 1},
        {.name = "recovery takes no -T",
         .args = {"-T", "--recover"},
         .err = recoverAlone,
         .status = 1},
        // Known by the last part of the name, in whatever directory.
        {.name = "the lists and temporary files of in-place runs are refused, verbose",
         .args = {"-i", "-V", "a", "d/replList123456", "d/replFileAbc123", "b"},
         .before = {directory("d"),
                    {"a", spaced},
                    {"d/replList123456", spaced},
                    {"d/replFileAbc123", spaced},
                    {"b", indented}},
         .out = "Processing \"a\"\nProcessing \"d/replList123456\"\n"
                "Processing \"d/replFileAbc123\"\nProcessing \"b\"\n",
         .err = ownName("d/replList123456") + ownName("d/replFileAbc123") +
                "2 files were converted.\n2 files were not converted.\n",
         .after = {{"a", folded},
                   {"d/replList123456", spaced},
                   {"d/replFileAbc123", spaced},
                   {"b", indentedFolded}}},
    };
    for (const auto &c : cases)
        check(c);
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
        // Built from the old text just before: the converted file must not
        // look older than this, or make would not build it again.
        writeFile(dir / "f.o", "object\n");
        timespec built = statOf(dir / "f.o").st_mtim;

        std::vector<std::string> args = {"-i", "f"};
        if (preserve)
            args.insert(args.begin(), "-p");
        RunOptions options;
        options.cwd = dir.path;
        RunResult r = runProgram(PROGRAM_PATH, args, options);
        struct stat after = statOf(dir / "f");
        EXPECT_EQ(r.err, "1 file was converted.\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(identityOf(after), identityOf(before)); // owner 65534, two links
        if (preserve) {
            EXPECT_EQ(after.st_atim.tv_sec, 1000000000);
            EXPECT_EQ(after.st_atim.tv_nsec, 250000000);
            EXPECT_EQ(after.st_mtim.tv_sec, 1100000000);
            EXPECT_EQ(after.st_mtim.tv_nsec, 750000000);
        } else {
            EXPECT_TRUE(notBefore(after.st_mtim, built))
                << "converted " << after.st_mtim.tv_sec << "." << after.st_mtim.tv_nsec
                << ", built " << built.tv_sec << "." << built.tv_nsec;
        }
        EXPECT_EQ(readFile(dir / "hardlink"), folded);
        EXPECT_EQ(temps(dir.path), std::vector<std::string>{});
    }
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

    // The owner may write it, the user may not: refused before anything is
    // converted, with the system's reason.
    writeMode(dir / "theirs", spaced, 0644);
    r = run({"-i", "theirs"});
    EXPECT_EQ(r.err, "spacefold: \"theirs\": Cannot open [open()] the file for writing: "
                     "Permission denied\n0 files were converted.\n1 file was not converted.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir / "theirs"), spaced);
    EXPECT_EQ(temps(dir.path), std::vector<std::string>{});
    EXPECT_EQ(lists(dir.path), std::vector<std::string>{});

    // The user's own set-user-ID and set-group-ID program: writing clears
    // the bits, and the conversion puts them back.
    writeMode(dir / "tool", spaced, 06755);
    if (chown((dir / "tool").c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "giving a file to another owner needs root";
    chmod((dir / "tool").c_str(), 06755);
    r = run({"-i", "tool"});
    EXPECT_EQ(r.err, "1 file was converted.\n");
    EXPECT_EQ(readFile(dir / "tool"), folded);
    EXPECT_EQ(statOf(dir / "tool").st_mode & 07777, 06755u);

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

// One file of a batch whose sync fails: that file is reported and the run
// ends with status 1; the batch's other files are converted.
// Standard output and standard error into one log (a pipe, so standard
// output is fully buffered): each -V line comes before the messages of its
// file, in the order of the names.
TEST(SpacefoldInPlaceCli, OneLogReadsInOrder)
{
    ScratchDir dir;
    writeFile(dir / "a", spaced);
    writeFile(dir / "c", indented);
    RunOptions options;
    options.cwd = dir.path;
    options.env = noSpacing;
    options.prefix = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
    RunResult r = runProgram(PROGRAM_PATH, {"-i", "-V", "a", "missing", "d/", "c"}, options);
    EXPECT_EQ(r.out, "Processing \"a\"\n"
                     "Processing \"missing\"\n"
                     "spacefold: \"missing\": Cannot find [stat()] the file\n"
                     "Processing \"d/\"\n"
                     "spacefold: \"d/\": Name must not end in /\n"
                     "Processing \"c\"\n"
                     "2 files were converted.\n2 files were not converted.\n");
    EXPECT_EQ(r.status, 0);
}

TEST(SpacefoldInPlaceCli, FailedSyncOfOneFileOfABatch)
{
    const std::string marked = "FAIL    here\n", markedFolded = "FAIL\there\n";
    const Env shim = {{"LD_PRELOAD", SYNC_SHIM}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    struct Row {
        const char *name;
        const char *variable;
        const char *err; // %s: the temporary file's name
        std::string b;   // what b holds afterwards
    } rows[] = {
        {"its temporary file", "SYNCSHIM_FAIL_DATASYNC",
         "spacefold: \"b\": Error while writing the temporary file: Input/output error: "
         "original file unchanged\n",
         marked},
        {"the file after its copy back", "SYNCSHIM_FAIL_FSYNC",
         "spacefold: \"b\": Error while moving a temporary file \"%s\"to file name \"b\": "
         "Error while closing the output file: Input/output error: original file may be "
         "damaged or lost\n",
         markedFolded},
    };
    for (const auto &row : rows) {
        ScratchDir dir;
        writeFile(dir / "a", spaced);
        writeFile(dir / "b", marked);
        writeFile(dir / "c", indented);
        RunOptions options;
        options.cwd = dir.path;
        options.env = shim;
        options.env.push_back({row.variable, "FAIL"});
        RunResult r = runProgram(PROGRAM_PATH, {"-i", "-V", "a", "b", "c"}, options);
        std::vector<std::string> left = temps(dir.path);
        std::string err = row.err;
        if (auto at = err.find("%s"); at != std::string::npos) {
            ASSERT_EQ(left.size(), 1u) << row.name;
            err.replace(at, 2, left[0]);
            EXPECT_EQ(readFile(dir / left[0]), markedFolded) << row.name;
        } else {
            EXPECT_EQ(left, std::vector<std::string>{}) << row.name;
        }
        EXPECT_EQ(r.out, "Processing \"a\"\nProcessing \"b\"\nProcessing \"c\"\n") << row.name;
        EXPECT_EQ(r.err, err + "2 files were converted.\n1 file was not converted.\n") << row.name;
        EXPECT_EQ(r.status, 1) << row.name;
        EXPECT_EQ(readFile(dir / "a"), folded) << row.name;
        EXPECT_EQ(readFile(dir / "b"), row.b) << row.name;
        EXPECT_EQ(readFile(dir / "c"), indentedFolded) << row.name;
        // a and c hold their new text and ask nothing of a recovery, whatever
        // is done to them since; a list kept for b goes with it.
        writeFile(dir / "a", "edited\n");
        RunResult recovered = runProgram(PROGRAM_PATH, {"--recover"}, {.cwd = dir.path});
        EXPECT_EQ(recovered.err, "0 files were restored.\n") << row.name;
        EXPECT_EQ(recovered.status, 0) << row.name;
        EXPECT_EQ(namesMatching(dir.path, "repl*"), std::vector<std::string>{}) << row.name;
    }
}

// SIGTERM during the sync of a batch's temporary files, and again while its
// handler removes them: the helper threads that sync them must not take the
// second one, whose default action would end the clean-up half done.
TEST(SpacefoldInPlaceCli, SignalRepeatedDuringTheSyncLeavesNothing)
{
    ScratchDir dir;
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    for (const auto &name : names)
        writeFile(dir / name, spaced);
    RunOptions options;
    options.cwd = dir.path;
    options.env = {{"LD_PRELOAD", SYNC_SHIM},
                   {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                   {"SYNCSHIM_TERM_TWICE", "1"}};
    std::vector<std::string> args = {"-i"};
    args.insert(args.end(), names.begin(), names.end());
    RunResult r = runProgram(PROGRAM_PATH, args, options);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(namesMatching(dir.path, "repl*"), std::vector<std::string>{});
    for (const auto &name : names)
        EXPECT_EQ(readFile(dir / name), spaced) << name;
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

// n lines with a run of spaces to convert, 25 bytes each converted: 496 of
// them come to three pages and 112 bytes.
std::string codeLines(int n)
{
    std::string text;
    for (int i = 0; i < n; i++)
        text += "x = 1;      // and a comment\n";
    return text;
}

// A current directory on a file system with no room left: the temporary file
// can be made but not filled.
TEST(SpacefoldInPlaceCli, FullFileSystemLeavesTheOriginal)
{
    ScratchDir dir;
    std::string full = dir / "full";
    SmallFileSystem mounted(full);
    if (!mounted.error.empty())
        GTEST_SKIP() << mounted.error;
    struct FullCase {
        const char *name;
        off_t room; // bytes left free: the list of temporary files takes a page
        std::string contents;
        std::string err;
        int status;
    } cases[] = {
        {"no room for the list of temporary files", 0, spaced,
         "spacefold: \"../f\": Error while writing the temporary file: No space left on device: "
         "original file unchanged\n0 files were converted.\n1 file was not converted.\n",
         1},
        {"the last buffer fails when the temporary file is flushed", 4096, spaced,
         "spacefold: \"../f\": Error while writing the temporary file: No space left on device: "
         "original file unchanged\n0 files were converted.\n1 file was not converted.\n",
         1},
        {"a write fails during the conversion", 8192, std::string(200000, 'y'),
         "spacefold: \"../f\": error writing to temporary file: No space left on device\n", 1},
    };
    for (const auto &c : cases) {
        std::remove((full + "/filler").c_str());
        try {
            writeFile(full + "/filler", std::string(1 << 20, 'x'));
        } catch (const std::exception &) {
            // Expected: the filler takes all the room there is.
        }
        ASSERT_EQ(truncate((full + "/filler").c_str(), 65536 - c.room), 0);
        writeFile(dir / "f", c.contents);
        RunOptions options;
        options.cwd = full;
        RunResult r = runProgram(PROGRAM_PATH, {"-i", "../f"}, options);
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(readFile(dir / "f") == c.contents) << c.name;
        EXPECT_EQ(lists(full), std::vector<std::string>{}) << c.name;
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
    // Text in the first block (no NUL: not binary), then a hole of zeros,
    // which takes no room on the small file system.
    const off_t size = 1 << 20;
    std::string text, converted;
    while (text.size() <= 4096) {
        text += spaced;
        converted += folded;
    }
    writeFile(dir / "small/f", text);
    ASSERT_EQ(truncate((dir / "small/f").c_str(), size), 0);
    converted += std::string(static_cast<size_t>(size) - text.size(), '\0');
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
    std::string cut = readFile(dir / "small/f");
    EXPECT_TRUE(readFile(dir / left[0]) == converted);
    EXPECT_LT(cut.size(), converted.size());
    EXPECT_TRUE(converted.compare(0, cut.size(), cut) == 0) << "the original is a prefix";
    EXPECT_EQ(readFile(dir / "g"), folded);
}

} // namespace

// A batch is sized from the descriptor limit, and a file started when the
// process has run out of descriptors anyway (some were open before it
// started) waits for the batch before it to finish: no file is refused.
TEST(SpacefoldInPlaceCli, FewDescriptors)
{
    CliCase c = {.name = "300 files", .args = {"-i"}, .err = "300 files were converted.\n"};
    for (int i = 0; i < 300; i++) {
        // Appended, not "f" + std::to_string(i): g++ 12 at -O2 warns of a
        // false overlap in the insert that the latter makes.
        std::string name = "f";
        name += std::to_string(i);
        c.args.push_back(name);
        c.before.push_back({name, spaced});
        c.after.push_back({name, folded});
    }
    c.absent = {"replFile*", "replList*"};
    const std::vector<std::string> limited = {"/usr/bin/prlimit", "--nofile=64"};
    std::vector<std::string> crowded = limited;
    crowded.insert(crowded.end(), {"/bin/bash", "-c",
                                   "for i in $(seq 10 50); do eval \"exec $i</dev/null\"; done; "
                                   "exec \"$0\" \"$@\""});
    checkCli(PROGRAM_PATH, c, {.env = noSpacing, .prefix = limited});
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "out of descriptors, AddressSanitizer cannot start the sync threads, and "
                    "UndefinedBehaviorSanitizer misreports libstdc++'s failed thread start";
#endif
    checkCli(PROGRAM_PATH, c, {.env = noSpacing, .prefix = crowded});
}

// A current directory with room for each temporary file alone but not for a
// batch's: the file that does not fit waits for the batch before it, then
// goes alone.
TEST(SpacefoldInPlaceCli, SmallCurrentDirectoryTakesFilesOneByOne)
{
    ScratchDir dir;
    std::string small = dir / "small";
    SmallFileSystem mounted(small);
    if (!mounted.error.empty())
        GTEST_SKIP() << mounted.error;
    std::string text;
    while (text.size() < 40000)
        text += "x = 1;      // and a comment\n";
    RunOptions options;
    options.cwd = small;
    options.env = noSpacing;
    for (const char *name : {"a", "b", "c"})
        writeFile(dir / name, text);
    RunResult r = runProgram(PROGRAM_PATH, {"-i", "../a", "../b", "../c"}, options);
    EXPECT_EQ(r.err, "3 files were converted.\n");
    EXPECT_EQ(r.status, 0);
    RunResult once = runProgram(PROGRAM_PATH, {}, {.streams = {.in = text}, .env = options.env});
    for (const char *name : {"a", "b", "c"})
        EXPECT_TRUE(readFile(dir / name) == once.out) << name;
    EXPECT_EQ(namesMatching(small, "repl*"), std::vector<std::string>{});
}

// The first file of a batch holds its last buffer until the next file
// starts; the next file must not take the room that buffer needs. The
// temporary files go to the small current directory: the list takes a page
// of it, the first file's text three pages and 112 bytes.
TEST(SpacefoldInPlaceCli, FirstFileOfABatchKeepsItsRoom)
{
    ScratchDir dir;
    std::string small = dir / "small";
    SmallFileSystem mounted(small);
    if (!mounted.error.empty())
        GTEST_SKIP() << mounted.error;
    struct RoomCase {
        const char *name;
        off_t filler;    // bytes of the 64 KiB taken before the run
        int secondLines; // the second file's
        bool firstFits;  // alone
        std::string err;
        int status;
    } cases[] = {
        {"the second file fills what the first still needs: it waits, then goes alone", 0, 1966,
         true, "2 files were converted.\n", 0},
        {"the first does not fit even alone: told as alone, with the error of its write", 49152, 10,
         false,
         "spacefold: \"../a\": Error while writing the temporary file: No space left on "
         "device: original file unchanged\n1 file was converted.\n1 file was not converted.\n",
         1},
    };
    RunOptions options;
    options.cwd = small;
    options.env = noSpacing;
    for (const auto &c : cases) {
        std::remove((small + "/filler").c_str());
        if (c.filler > 0)
            writeFile(small + "/filler", std::string(static_cast<size_t>(c.filler), 'x'));
        const std::string first = codeLines(496), second = codeLines(c.secondLines);
        writeFile(dir / "a", first);
        writeFile(dir / "b", second);
        RunResult r = runProgram(PROGRAM_PATH, {"-i", "../a", "../b"}, options);
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        for (const auto &[name, text] : {std::pair{"a", first}, std::pair{"b", second}}) {
            bool converted = std::string(name) == "b" || c.firstFits;
            std::string want =
                converted
                    ? runProgram(PROGRAM_PATH, {}, {.streams = {.in = text}, .env = noSpacing}).out
                    : text;
            EXPECT_TRUE(readFile(dir / name) == want) << c.name << ": " << name;
        }
        EXPECT_EQ(namesMatching(small, "repl*"), std::vector<std::string>{}) << c.name;
    }
}

// --check converts in memory only: the names of the files that would change
// on standard output, the in-place messages for those it cannot check.
TEST(SpacefoldInPlaceCli, CheckListsWhatWouldChange)
{
    const Files files = {{"changes", spaced}, {"same", "as it is\n"}, {"tabbed", "a   b\tc\n"}};
    const std::string notWithIOrP =
        "spacefold: option --check cannot be used with option -i or -p.\n";
    const std::string noFiles =
        "spacefold: You must provide one or more file name(s) with option -c (--check).\n";
    const CliCase cases[] = {
        {.name = "one would change: status 1",
         .args = {"--check", "changes", "same"},
         .before = files,
         .out = "changes\n",
         .status = 1,
         .after = files},
        {.name = "none would change: status 0", .args = {"-c", "same"}, .before = files},
        {.name = "files of every kind in one run: status 2, the check goes on",
         .args = {"-c", "tabbed", "fifo", "dir", "missing", "/dev/null", "changes", "same"},
         .before = {files[0], files[1], files[2], fifo("fifo"), directory("dir")},
         .out = "changes\n",
         .err = "spacefold: A TAB character was encountered while reading \"tabbed\".\n"
                "spacefold: \"fifo\": FIFO/pipe\n"
                "spacefold: \"missing\": Cannot find [stat()] the file\n"
                "spacefold: \"/dev/null\": character device\n",
         .status = 2,
         .after = files},
        {.name = "a list that cannot be written: status 2, never 1",
         .args = {"-c", "changes", "same"},
         .before = files,
         .streams = {.outPath = "/dev/full"},
         .err = "spacefold: Error closing output file \"<standard output>\": No space left on "
                "device\n",
         .status = 2},
        {.name = "tabs taken as stops",
         .args = {"-c", "-T", "tabbed", "same"},
         .before = files,
         .out = "tabbed\n",
         .status = 1,
         .after = files},
        {.name = "indentation only: a later run changes nothing",
         .args = {"-c", "-l", "changes"},
         .before = files,
         .after = files},
        {.name = "a list of an in-place run is not checked: status 2, the check goes on",
         .args = {"-c", "d/replList123456", "changes"},
         .before = {files[0], directory("d"), {"d/replList123456", spaced}},
         .out = "changes\n",
         .err = ownName("d/replList123456"),
         .status = 2,
         .after = {files[0], {"d/replList123456", spaced}}},
        // Every usage error ends with status 2: 1 tells of files that would
        // change.
        {.name = "not with -i",
         .args = {"-c", "-i", "changes"},
         .before = files,
         .err = notWithIOrP,
         .status = 2,
         .after = files},
        {.name = "not with -p, told before the missing files",
         .args = {"-c", "-p"},
         .err = notWithIOrP,
         .status = 2},
        {.name = "no file named", .args = {"--check"}, .err = noFiles + help, .status = 2},
        {.name = "not with -V, told after the missing files",
         .args = {"-c", "-V"},
         .err = noFiles + help,
         .status = 2},
        {.name = "not with -V",
         .args = {"-c", "-V", "changes"},
         .before = files,
         .err = "spacefold: option -V can be used only with option -i.\n",
         .status = 2,
         .after = files},
        {.name = "an unknown option before -c",
         .args = {"-x", "-c", "changes"},
         .before = files,
         .err = "spacefold: invalid option -- 'x'\n" + help,
         .status = 2,
         .after = files},
        {.name = "a bad -n",
         .args = {"-c", "-n", "0", "changes"},
         .before = files,
         .err = "spacefold: Incorrect or missing value for option -n.  Tab spacing must be 1 or\n"
                "greater.\n" +
                help,
         .status = 2,
         .after = files},
        {.name = "a bad SPACEFOLD_SPACING",
         .args = {"-c", "changes"},
         .env = {{"SPACEFOLD_SPACING", "0"}},
         .before = files,
         .err = "spacefold: Cannot set tab spacing to 0.  It must be a whole number, 1 or "
                "greater.\n\n" +
                help,
         .status = 2,
         .after = files},
        {.name = "in place, indentation only, tabs as stops",
         .args = {"-i", "-l", "-T", "a"},
         .before = {{"a", "\t    x  =  1;\n"}},
         .err = "1 file was converted.\n",
         .after = {{"a", "\t\tx  =  1;\n"}}},
    };
    for (const auto &c : cases)
        check(c);
}

// A file that already holds its converted text is not written: its inode,
// size and times stay to the nanosecond, and it counts as converted.
TEST(SpacefoldInPlaceCli, UnchangedFileIsNotWritten)
{
    ScratchDir dir;
    writeFile(dir / "same", "nothing to convert\n");
    writeFile(dir / "changes", spaced);
    struct stat before = statOf(dir / "same");
    RunOptions options;
    options.cwd = dir.path;
    options.env = noSpacing;
    RunResult r = runProgram(PROGRAM_PATH, {"-i", "same", "changes"}, options);
    EXPECT_EQ(r.err, "2 files were converted.\n");
    EXPECT_EQ(r.status, 0);
    struct stat after = statOf(dir / "same");
    EXPECT_EQ(writeMarksOf(after), writeMarksOf(before));
    EXPECT_EQ(readFile(dir / "changes"), folded);
    EXPECT_EQ(namesMatching(dir.path, "repl*"), std::vector<std::string>{});
}

// --diff shows how each file would change, as a unified diff with the
// status of --check; patch -p0 applied to it gives what -i gives.
TEST(SpacefoldInPlaceCli, DiffShowsWhatWouldChange)
{
    const std::string code = "int f()\n{\n        return 1;   // one\n}\n";
    const std::string quoted = "    s = \"a    b\";\n";
    const CliCase cases[] = {
        {.name = "indentation and a mid-line run",
         .args = {"--diff", "f.c"},
         .before = {{"f.c", code}},
         .out = "--- f.c\n+++ f.c\n@@ -1,4 +1,4 @@\n int f()\n {\n-        return 1;   // one\n"
                "+\t\treturn 1;\t// one\n }\n",
         .status = 1},
        {.name = "indentation only, at 8, with --check",
         .args = {"--check", "--diff", "-l", "-n", "8", "f.c"},
         .before = {{"f.c", code}},
         .out = "--- f.c\n+++ f.c\n@@ -1,4 +1,4 @@\n int f()\n {\n-        return 1;   // one\n"
                "+\treturn 1;   // one\n }\n",
         .status = 1},
        {.name = "quoted text kept",
         .args = {"--diff", "q"},
         .before = {{"q", quoted}},
         .out = "--- q\n+++ q\n@@ -1 +1 @@\n-    s = \"a    b\";\n+\ts = \"a    b\";\n",
         .status = 1},
        {.name = "no final newline",
         .args = {"--diff", "n"},
         .before = {{"n", "x\n    y"}},
         .out = "--- n\n+++ n\n@@ -1,2 +1,2 @@\n x\n-    y\n\\ No newline at end of file\n"
                "+\ty\n\\ No newline at end of file\n",
         .status = 1},
        {.name = "far apart changes, two hunks",
         .args = {"--diff", "far"},
         .before = {{"far", "    a\n1\n2\n3\n4\n5\n6\n7\n    b\n"}},
         .out = "--- far\n+++ far\n@@ -1,4 +1,4 @@\n-    a\n+\ta\n 1\n 2\n 3\n@@ -6,4 +6,4 @@\n 5\n"
                " 6\n 7\n-    b\n+\tb\n",
         .status = 1},
        {.name = "tabs as stops",
         .args = {"--diff", "-T", "t"},
         .before = {{"t", "a\t    b\n"}},
         .out = "--- t\n+++ t\n@@ -1 +1 @@\n-a\t    b\n+a\t\tb\n",
         .status = 1},
        {.name = "a name with a blank, a quote and a line feed, quoted",
         .args = {"--diff", "a \"b\"\n.c"},
         .before = {{"a \"b\"\n.c", "    x\n"}},
         .out = "--- \"a \\\"b\\\"\\n.c\"\n+++ \"a \\\"b\\\"\\n.c\"\n@@ -1 +1 @@\n-    x\n+\tx\n",
         .status = 1},
        {.name = "nothing would change",
         .args = {"--diff", "same"},
         .before = {{"same", "as it is\n"}}},
        {.name = "a tab without -T: not checked, status 2",
         .args = {"--diff", "t", "f.c"},
         .before = {{"t", "a\tb\n"}, {"f.c", "  x\n"}},
         .err = "spacefold: A TAB character was encountered while reading \"t\".\n",
         .status = 2},
        {.name = "not with -i",
         .args = {"--diff", "-i", "f.c"},
         .err = "spacefold: option --diff cannot be used with option -i or -p.\n",
         .status = 2},
    };
    for (const auto &c : cases)
        check(c);
}

// patch -p0 applied to the diff of real text (this tree's own sources, at
// several spacings, with and without -l and -T; with -T also texts that
// hold tabs) gives, byte for byte, what -i gives. recover.cpp goes without
// its final line feed, and its last lines are changed at every spacing, so
// that the diff's "\ No newline at end of file" is applied too.
TEST(SpacefoldInPlaceCli, DiffAppliedGivesTheConversion)
{
    if (!fileExists("/usr/bin/patch"))
        GTEST_SKIP() << "patch is not installed";
    const std::vector<std::string> spaces = {"replace/recover.cpp", "spacefold/diff.cpp",
                                             "floodout/floodout.cpp", "NEWS"};
    std::vector<std::string> tabs = spaces;
    tabs.insert(tabs.end(), {"README.md", "floodout/rateLog.h"});
    struct Case {
        std::vector<std::string> options;
        const std::vector<std::string> &sources;
    };
    const Case cases[] = {
        {{"-n", "4"}, spaces},     {{"-n", "8"}, spaces},           {{"-n", "3", "-l"}, spaces},
        {{"-n", "2", "-T"}, tabs}, {{"-n", "8", "-l", "-T"}, tabs},
    };
    for (const auto &c : cases) {
        ScratchDir patched, converted;
        std::vector<std::string> names;
        for (const auto &source : c.sources) {
            std::string name = fs::path(source).filename();
            std::string text = readFile(std::string(SOURCE_DIR) + "/" + source);
            if (name == "recover.cpp")
                text.pop_back(); // its final line feed
            writeFile(patched / name, text);
            writeFile(converted / name, text);
            names.push_back(name);
        }
        std::vector<std::string> diff = {"--diff"}, inPlace = {"-i"};
        for (auto *args : {&diff, &inPlace}) {
            args->insert(args->end(), c.options.begin(), c.options.end());
            args->insert(args->end(), names.begin(), names.end());
        }
        RunResult d = runProgram(PROGRAM_PATH, diff, {.cwd = patched.path, .env = noSpacing});
        ASSERT_EQ(d.status, 1) << d.err;
        RunResult p = runProgram("/usr/bin/patch", {"-s", "-p0"},
                                 {.streams = {.in = d.out}, .cwd = patched.path});
        ASSERT_EQ(p.status, 0) << p.out << p.err;
        ASSERT_EQ(
            runProgram(PROGRAM_PATH, inPlace, {.cwd = converted.path, .env = noSpacing}).status, 0);
        for (const auto &name : names)
            EXPECT_TRUE(readFile(patched / name) == readFile(converted / name))
                << name << " with " << testing::PrintToString(c.options);
    }
}

// Names that patch would read otherwise (a blank, a tab, a backslash, a
// line feed followed by what looks like another header) reach it intact:
// each file gets what -i gives it, and the file that a name spells out is
// left alone.
TEST(SpacefoldInPlaceCli, DiffNamesReachPatchIntact)
{
    if (!fileExists("/usr/bin/patch"))
        GTEST_SKIP() << "patch is not installed";
    const std::vector<std::string> names = {"a b.c", "tab\t.c", "back\\slash.c",
                                            "x.c\n+++ victim.c", "\"quoted\".c"};
    ScratchDir dir;
    writeFile(dir / "victim.c", "    v\n");
    for (const auto &name : names)
        writeFile(dir / name, "    x\n");
    std::vector<std::string> args = {"--diff"};
    args.insert(args.end(), names.begin(), names.end());
    RunResult d = runProgram(PROGRAM_PATH, args, {.cwd = dir.path, .env = noSpacing});
    ASSERT_EQ(d.status, 1) << d.err;
    RunResult p =
        runProgram("/usr/bin/patch", {"-s", "-p0"}, {.streams = {.in = d.out}, .cwd = dir.path});
    EXPECT_EQ(p.status, 0) << p.out << p.err << d.out;
    for (const auto &name : names)
        EXPECT_EQ(readFile(dir / name), "\tx\n") << name;
    EXPECT_EQ(readFile(dir / "victim.c"), "    v\n");
}

// Directories named to -i, --check and --diff are walked, in sorted order,
// for the text files below them: not into version control, not through a
// symbolic link, past binary files, YAML and whatever --exclude matches. A
// file named is always processed.
TEST(SpacefoldInPlaceCli, DirectoriesAreWalked)
{
    const std::string binary = std::string("    \0x", 6) + "\n";
    const Files tree = {directory("t"),          directory("t/sub"),
                        directory("t/.git"),     directory("t/gen"),
                        directory("elsewhere"),  symbolicLink("t/link", "../elsewhere"),
                        {"t/b.c", spaced},       {"t/a.c", indented},
                        {"t/sub/c.h", spaced},   {"t/.git/config", spaced},
                        {"t/.hg", spaced},       {"t/prog", binary},
                        {"t/ci.yaml", indented}, {"t/gen/out.c", spaced},
                        {"t/notes.txt", spaced}, {"elsewhere/e.c", spaced}};
    const char *excludes[] = {"--exclude=gen", "--exclude", "*.txt"};
    const CliCase cases[] = {
        {.name = "check: sorted, the walk's exclusions and its own",
         .args = {"-c", excludes[0], excludes[1], excludes[2], "t"},
         .before = tree,
         .out = "t/a.c\nt/b.c\nt/sub/c.h\n",
         .status = 1},
        {.name = "a pattern with a slash at its end: directories only",
         .args = {"-c", "--exclude=gen/", "--exclude=*.txt/", "--exclude=sub//", "t"},
         .before = tree,
         .out = "t/a.c\nt/b.c\nt/notes.txt\n",
         .status = 1},
        {.name = "check without exclusions",
         .args = {"--check", "t"},
         .before = tree,
         .out = "t/a.c\nt/b.c\nt/gen/out.c\nt/notes.txt\nt/sub/c.h\n",
         .status = 1},
        {.name = "a file named is processed, whatever the exclusions",
         .args = {"-c", "--exclude=*.txt", "--exclude=*.yaml", "t/notes.txt", "t/ci.yaml"},
         .before = tree,
         .out = "t/notes.txt\nt/ci.yaml\n",
         .status = 1},
        {.name = "in place, verbose",
         .args = {"-iV", excludes[0], excludes[1], excludes[2], "t"},
         .before = tree,
         .out = "Processing \"t/a.c\"\nProcessing \"t/b.c\"\nProcessing \"t/sub/c.h\"\n",
         .err = "3 files were converted.\n",
         .after = {{"t/a.c", indentedFolded},
                   {"t/b.c", folded},
                   {"t/sub/c.h", folded},
                   {"t/.git/config", spaced},
                   {"t/prog", binary},
                   {"t/ci.yaml", indented},
                   {"t/gen/out.c", spaced},
                   {"t/notes.txt", spaced},
                   {"elsewhere/e.c", spaced}}},
        {.name = "a binary file named to -i is told, not converted",
         .args = {"-i", "t/prog"},
         .before = tree,
         .err = "spacefold: \"t/prog\": binary file (a NUL byte in its first block): not "
                "converted\n0 files were converted.\n1 file was not converted.\n",
         .after = {{"t/prog", binary}}},
        {.name = "a binary file named to a check or a diff is told, as -i would leave it",
         .args = {"-c", "t/prog", "t/b.c"},
         .before = tree,
         .out = "t/b.c\n",
         .err = "spacefold: \"t/prog\": binary file (a NUL byte in its first block): left "
                "as it is\n",
         .status = 1},
        {.name = "the same for a diff",
         .args = {"--diff", "t/prog"},
         .before = tree,
         .err = "spacefold: \"t/prog\": binary file (a NUL byte in its first block): left "
                "as it is\n"},
        {.name = "a directory as completion writes it, with its slashes",
         .args = {"-c", excludes[0], excludes[1], excludes[2], "t//", "t/sub/"},
         .before = tree,
         .out = "t/a.c\nt/b.c\nt/sub/c.h\n",
         .status = 1},
        {.name = "a file walked and named is taken once, where named",
         .args = {"-c", excludes[0], excludes[1], excludes[2], "t", "t/a.c"},
         .before = tree,
         .out = "t/b.c\nt/sub/c.h\nt/a.c\n",
         .status = 1},
        {.name = "in place, once",
         .args = {"-i", "t/sub", "t/sub/c.h"},
         .before = tree,
         .err = "1 file was converted.\n",
         .after = {{"t/sub/c.h", folded}}},
        {.name = "a file named with a slash at its end is refused",
         .args = {"-c", "t/b.c/"},
         .before = tree,
         .err = "spacefold: \"t/b.c/\": Name must not end in /\n",
         .status = 2},
        {.name = "diff of a walk",
         .args = {"--diff", "--exclude=gen", "--exclude=*.txt", "t/sub"},
         .before = tree,
         .out = "--- t/sub/c.h\n+++ t/sub/c.h\n@@ -1 +1 @@\n-a   b\n+a\tb\n",
         .status = 1},
        {.name = "--exclude only where files are walked",
         .args = {"--exclude=x", "a"},
         .err = "spacefold: option --exclude can be used only with option -i, -c or --diff.\n",
         .status = 1},
    };
    for (const auto &c : cases)
        check(c);
}

// A file mounted over another name in a walked tree is the same file, and
// is taken once; the directory entry under the mount names another inode.
TEST(SpacefoldInPlaceCli, WalkTakesAMountedFileOnce)
{
    ScratchDir dir;
    fs::create_directory(dir / "t");
    writeFile(dir / "t/a.c", spaced);
    writeFile(dir / "t/b.c", "");
    const std::string over = dir / "t/b.c";
    if (mount((dir / "t/a.c").c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "a bind mount needs root and mount rights: " << std::strerror(errno);
    RunResult r = runProgram(PROGRAM_PATH, {"--check", "t"}, {.cwd = dir.path, .env = noSpacing});
    umount2(over.c_str(), MNT_DETACH);
    EXPECT_EQ(r.out, "t/a.c\n");
    EXPECT_EQ(r.status, 1);
}

// A walked file that does not fit beside the batch before it goes alone; a
// refusal then (its temporary file cannot be made) is told and counted,
// though its first try took it.
TEST(SpacefoldInPlaceCli, WalkedFileRefusedWhenRetriedAloneIsTold)
{
    ScratchDir dir;
    std::string small = dir / "small";
    SmallFileSystem mounted(small);
    if (!mounted.error.empty())
        GTEST_SKIP() << mounted.error;
    fs::create_directory(dir / "t");
    const std::string first = codeLines(496), second = codeLines(1966);
    writeFile(dir / "t/a", first);
    writeFile(dir / "t/b", second);
    RunOptions options;
    options.cwd = small;
    // mkostemp makes the list, a's and b's temporary files, then b's list
    // and temporary file again when it goes alone: the fifth fails.
    options.env = {{"SPACEFOLD_SPACING", std::nullopt},
                   {"LD_PRELOAD", SYNC_SHIM},
                   {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                   {"SYNCSHIM_FAIL_MKOSTEMP", "5"}};
    RunResult r = runProgram(PROGRAM_PATH, {"-i", "../t"}, options);
    EXPECT_EQ(r.err, "spacefold: \"../t/b\": Cannot open a temporary file for read/write access\n"
                     "1 file was converted.\n1 file was not converted.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(readFile(dir / "t/b") == second);
}

// A walked file refused before it is open (named as the library's own,
// or not readable by its permissions) is told once too: later reaches of
// it are passed over, as they are after a reach that took it.
TEST(SpacefoldInPlaceCli, WalkTellsARefusedFileOnce)
{
    const std::string own = "spacefold: \"t/sub/replFileAbCdEf\": a temporary file or list of "
                            "an in-place run: run spacefold --recover to put its files back\n";
    struct OnceCase {
        const char *name;
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } cases[] = {
        {"check", {"-c", "--exclude=d.h", "t", "t/sub"}, "t/sub/c.h\n", own, 2},
        {"in place",
         {"-i", "t", "t/sub"},
         "",
         "spacefold: \"t/sub/d.h\": do not have read permission\n" + own +
             "1 file was converted.\n2 files were not converted.\n",
         0},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        fs::create_directories(dir / "t/sub");
        for (const char *name : {"t/sub/c.h", "t/sub/d.h", "t/sub/replFileAbCdEf"})
            writeFile(dir / name, spaced);
        ASSERT_EQ(chmod((dir / "t/sub/d.h").c_str(), 0), 0);
        RunResult r = runProgram(PROGRAM_PATH, c.args, {.cwd = dir.path, .env = noSpacing});
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}

// With --editorconfig each file takes its project's settings: its
// tab_width (the nearest .editorconfig's, up to the root one), unless -n
// gives the spacing; a file whose indent_style is space is left as it is;
// a malformed .editorconfig is named, with its line. An editor's buffer,
// piped through with --stdin-filename, takes the settings of its file.
TEST(SpacefoldInPlaceCli, EditorconfigSettings)
{
    ScratchDir dir;
    const Files tree = {
        directory("sub"),
        directory("bad"),
        {".editorconfig", "root = true\n[*]\ntab_width = 8\n[*.py]\nindent_style = space\n"},
        {"sub/.editorconfig", "[*.c]\ntab_width = 2\n"},
        {"bad/.editorconfig", "[*]\nthis is not a setting\n"},
        {"a.c", "                x\n"},
        {"sub/b.c", "    y\n"},
        {"s.py", "    z\n"},
        {"bad/c.c", "  w\n"}};
    const std::string malformed = "spacefold: \"bad/c.c\": " + dir.path +
                                  "/bad/.editorconfig, line 2: not a setting, a section or a "
                                  "comment\n";
    const Files untouched = {
        {"a.c", "                x\n"}, {"sub/b.c", "    y\n"}, {"s.py", "    z\n"}};
    const CliCase cases[] = {
        {.name = "check: each file at its own tab_width; spaces by their settings left",
         .args = {"--check", "--editorconfig", "a.c", "sub/b.c", "s.py"},
         .out = "a.c\nsub/b.c\n",
         .status = 1,
         .after = untouched},
        {.name = "a malformed .editorconfig: named with its line, status 2",
         .args = {"-c", "--editorconfig", "bad/c.c", "a.c"},
         .out = "a.c\n",
         .err = malformed,
         .status = 2},
        {.name = "in place, verbose",
         .args = {"-iV", "--editorconfig", "a.c", "sub/b.c", "s.py"},
         .out = "Processing \"a.c\"\nProcessing \"sub/b.c\"\nProcessing \"s.py\"\n"
                "\"s.py\": indent_style = space: left as it is\n",
         .err = "2 files were converted.\n",
         .after = {{"a.c", "\t\tx\n"}, {"sub/b.c", "\t\ty\n"}, {"s.py", "    z\n"}}},
        {.name = "-n gives the spacing; indent_style still holds",
         .args = {"-i", "--editorconfig", "-n", "4", "a.c", "sub/b.c", "s.py"},
         .err = "2 files were converted.\n",
         .after = {{"a.c", "\t\t\t\tx\n"}, {"sub/b.c", "\ty\n"}, {"s.py", "    z\n"}}},
        {.name = "a file that is missing is told, whatever its settings",
         .args = {"--check", "--editorconfig", "nosuch.py"},
         .err = "spacefold: \"nosuch.py\": Cannot find [stat()] the file\n",
         .status = 2},
        {.name = "in place too",
         .args = {"-i", "--editorconfig", "nosuch.py"},
         .err = "spacefold: \"nosuch.py\": Cannot find [stat()] the file\n0 files were "
                "converted.\n1 file was not converted.\n"},
        {.name = "a malformed .editorconfig in the stream form: no output made",
         .args = {"--editorconfig", "bad/c.c", "new.c"},
         .err = malformed,
         .status = 1,
         .absent = {"new.c"}},
        {.name = "without --editorconfig, nothing of it",
         .args = {"-c", "a.c", "sub/b.c", "s.py"},
         .out = "a.c\nsub/b.c\ns.py\n",
         .status = 1},
        {.name = "standard input as the file it stands for",
         .args = {"--editorconfig", "--stdin-filename", "sub/b.c"},
         .streams = {.in = "    y\n"},
         .out = "\t\ty\n"},
        {.name = "standard input named in messages",
         .args = {"--stdin-filename=sub/b.c"},
         .streams = {.in = "a\tb\n"},
         .out = "a", // what came before the tab
         .err =
             "spacefold: Exiting: A TAB character was encountered while reading\"sub/b.c\".\n\n" +
             help,
         .status = 1},
        {.name = "--stdin-filename with an infile",
         .args = {"--stdin-filename=x", "a.c"},
         .err = "spacefold: option --stdin-filename names standard input: give no infile.\n" + help,
         .status = 1},
        {.name = "--stdin-filename in place",
         .args = {"-i", "--stdin-filename=x", "a.c"},
         .err = "spacefold: option --stdin-filename can be used only when converting standard "
                "input.\n",
         .status = 1},
    };
    for (const auto &c : cases) {
        for (const auto &f : tree)
            fs::remove_all(dir / f.name);
        for (const auto &f : tree)
            f.kind == FileKind::directory ? (void)fs::create_directory(dir / f.name)
                                          : writeFile(dir / f.name, f.contents);
        checkCli(PROGRAM_PATH, c, {.cwd = dir.path, .env = noSpacing});
    }

    // The directories above a file are those it is in, whatever its name
    // passes through (proj's settings are not those of other/o.c; above a
    // symbolic link's directory is where the link leads, when a .. follows
    // it; a name without .. is taken as written, and so is the part of a
    // name after its last ..); an .editorconfig
    // that is no regular file is named and not read (a FIFO, which anyone
    // may make in a shared directory, made the run wait for a writer).
    ScratchDir apart;
    fs::create_directories(apart / "proj/sub");
    fs::create_directory(apart / "other");
    fs::create_directory(apart / "here");
    fs::create_directory(apart / "fifo");
    fs::create_directory_symlink("../proj/sub", apart / "here/link");
    writeFile(apart / "proj/.editorconfig", "root = true\n[*]\ntab_width = 2\n");
    writeFile(apart / "other/o.c", "        x\n");
    writeFile(apart / "proj/p.c", "        x\n");
    writeFile(apart / "proj/sub/q.c", "        x\n");
    writeFile(apart / "fifo/f.c", "        x\n");
    mkfifo((apart / "fifo/.editorconfig").c_str(), 0644);
    const CliCase paths[] = {
        {.name = "a name through ..",
         .args = {"-i", "--editorconfig", "proj/../other/o.c"},
         .err = "1 file was converted.\n",
         .after = {{"other/o.c", "\t\tx\n"}}},
        {.name = "a name through a link and ..",
         .args = {"-i", "--editorconfig", "here/link/../p.c"},
         .err = "1 file was converted.\n",
         .after = {{"proj/p.c", "\t\t\t\tx\n"}}},
        {.name = "a link after the last ..: as in the name without .., here/link/q.c",
         .args = {"-i", "--editorconfig", "here/../here/link/q.c"},
         .err = "1 file was converted.\n",
         .after = {{"proj/sub/q.c", "\t\tx\n"}}},
        {.name = "a FIFO as .editorconfig",
         .args = {"--check", "--editorconfig", "fifo/f.c"},
         .err =
             "spacefold: \"fifo/f.c\": " + apart.path + "/fifo/.editorconfig: not a regular file\n",
         .status = 2},
    };
    for (const auto &c : paths)
        checkCli(PROGRAM_PATH, c, {.cwd = apart.path, .env = noSpacing});
}
