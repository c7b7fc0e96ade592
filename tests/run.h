// Runs a built program the way a user would and captures what it does.
#pragma once

#include "testing/files.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Variables set for a run, or (with nullopt) unset.
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// How a run's standard streams are set up.
struct Streams {
    std::string in = {};           // standard input: these bytes through a pipe,
    bool inTty = false;            // or typed at a pseudo-terminal, then end-of-file,
    std::string inPath = {};       // or this file
    bool outTty = false;           // standard output is a pseudo-terminal,
    std::string outPath = {};      // or this file (opened, not truncated); else a pipe
    bool errTty = false;           // standard error is a pseudo-terminal (the one of inTty,
                                   // if set; not with outTty); else a pipe
    unsigned short ttyColumns = 0; // the pseudo-terminal's width, when not 0
};

struct RunOptions {
    Streams streams = {};
    std::string cwd = {};                 // working directory of the child
    std::string argv0 = {};               // argv[0]; the program's base name when empty
    Env env = {};                         // later entries win over earlier ones
    std::vector<std::string> prefix = {}; // run through this command, e.g. setpriv
};

struct RunResult {
    std::string out; // what a pipe or pseudo-terminal of the streams received
    std::string err;
    int status = -1; // exit status, or 128 + signal number
};

// A program started and not yet waited for: pid takes signals (SIGSTOP,
// SIGCONT, ...) and names /proc/PID; finishProgram collects what it writes
// and its status.
struct Started {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1; // this side of the pipes (or the pseudo-terminal)
    int tty = -1;                    // the pseudo-terminal's master side
    std::string input = {};          // bytes still to go through the input pipe
    std::optional<int> status = {};  // once waited for
};

// The child starts with every signal at its default action and none
// blocked, whatever this process set, and LC_ALL=C.
Started startProgram(const std::string &program, const std::vector<std::string> &args,
                     const RunOptions &options = {});
// Whether the program has ended; waits for it if so, without blocking.
bool hasEnded(Started &child);
// Feeds the input, collects the output and waits. A child that keeps a
// pipe open for longer than 60 s is killed.
RunResult finishProgram(Started &child);

RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const RunOptions &options = {});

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
    Env env = {};         // after the tool's own settings
    Files before = {};    // made in the scratch directory
    Streams streams = {}; // e.g. standard output to /dev/full
    std::string out = {}; // exact standard output, standard error and status
    std::string err = {};
    int status = 0;
    Files after = {};                     // what these files hold (or are) afterwards
    std::vector<std::string> absent = {}; // patterns no name in the directory matches
};

// Runs c and checks its output, messages, status and files. base carries
// the tool's own settings (argv0, environment, a command prefix) and, where
// a test made the directory itself, its cwd; the case gives the streams.
void checkCli(const std::string &program, const CliCase &c, RunOptions base = {});
