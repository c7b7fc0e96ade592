// Runs a built program the way a user would and captures what it does.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Variables set for a run, or (with nullopt) unset.
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct RunOptions {
    std::string input = {};        // bytes fed to standard input through a pipe
    std::string stdinPath = {};    // or: this file opened as standard input
    bool stdinTty = false;         // or: a pseudo-terminal; input is typed, then end-of-file
    bool stdoutTty = false;        // standard output is a pseudo-terminal; its bytes land in out
    std::string stdoutPath = {};   // or: this file opened (not truncated) as standard output
    bool stderrTty = false;        // standard error is a pseudo-terminal (the one of stdinTty, if
                                   // set; not with stdoutTty); its bytes land in err
    unsigned short ttyColumns = 0; // the pseudo-terminal's width, when not 0
    std::string cwd = {};          // working directory of the child
    std::string argv0 = {};        // argv[0]; the program's base name when empty
    Env env = {};                  // later entries win over earlier ones
    std::vector<std::string> prefix = {}; // run through this command, e.g. setpriv
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1; // exit status, or 128 + signal number
};

// LC_ALL=C is always set. A child that runs longer than 60 s is killed.
RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const RunOptions &options = {});

// A fresh directory under TMPDIR, removed with everything in it at the end.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string operator/(const std::string &name) const
    {
        return path + "/" + name;
    }
};

void writeFile(const std::string &path, const std::string &contents);
std::string readFile(const std::string &path);
bool fileExists(const std::string &path);

enum class FileKind { regular, directory, symlink, fifo };

// A file in a case's scratch directory: made before the run, or expected
// after it.
struct ScratchFile {
    std::string name;          // relative to the scratch directory
    std::string contents = {}; // a regular file's bytes, or a symbolic link's target
    mode_t mode = 0644;        // permission bits it is made with; not checked afterwards
    FileKind kind = FileKind::regular;
};
using Files = std::vector<ScratchFile>;

ScratchFile directory(const std::string &name);
ScratchFile symbolicLink(const std::string &name, const std::string &target);
ScratchFile fifo(const std::string &name);

// One run of a program in a fresh scratch directory, and all it is expected
// to do. Rows name only the fields they need (designated initialisers, in
// this order).
struct CliCase {
    const char *name;
    std::vector<std::string> args = {};
    Env env = {};             // after the tool's own settings
    Files before = {};        // made in the scratch directory
    std::string in = {};      // standard input: these bytes through a pipe,
    bool inTty = false;       // or typed at a pseudo-terminal,
    std::string inPath = {};  // or this file
    bool outTty = false;      // standard output is a pseudo-terminal,
    std::string outPath = {}; // or this file (e.g. /dev/full); else a pipe
    std::string out = {};     // exact standard output, standard error and status
    std::string err = {};
    int status = 0;
    Files after = {};                     // what these files hold (or are) afterwards
    std::vector<std::string> absent = {}; // patterns no name in the directory matches
};

// Runs c and checks its output, messages, status and files. base carries
// the tool's own settings (argv0, environment, a command prefix) and, where
// a test made the directory itself, its cwd; the case gives the streams.
void checkCli(const std::string &program, const CliCase &c, RunOptions base = {});

// The names in dir that match a shell pattern, such as "replFile*".
std::vector<std::string> namesMatching(const std::string &dir, const std::string &pattern);
