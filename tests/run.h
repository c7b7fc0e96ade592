// Runs a built program the way a user would and captures what it does.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct RunOptions {
    std::string input;      // bytes fed to standard input through a pipe
    std::string stdinPath;  // or: this file opened as standard input
    bool stdinTty = false;  // or: a pseudo-terminal; input is typed, then end-of-file
    bool stdoutTty = false; // standard output is a pseudo-terminal; its bytes land in out
    std::string stdoutPath; // or: this file opened (not truncated) as standard output
    bool stderrTty = false; // standard error is a pseudo-terminal (the one of stdinTty, if
                            // set; not with stdoutTty); its bytes land in err
    std::string cwd;        // working directory of the child
    std::string argv0;      // argv[0]; the program's base name when empty
    std::vector<std::pair<std::string, std::optional<std::string>>> env; // set, or unset
    std::vector<std::string> prefix; // run through this command, e.g. setpriv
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
