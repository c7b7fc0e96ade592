// run.cpp: fork/exec with pipes or a pseudo-terminal, and the check of one
// case, for the command-line tests.
#include "tests/run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Runs a program in a child process, with its standard streams on pipes, files or a
// pseudo-terminal, and compares what it did with a table row. startProgram lets openEnds make the
// descriptors, forks, and keeps this side's ends in a Started. finishProgram then calls pump until
// both outputs have ended, closes what is left and waits for the child. checkCli goes through the
// whole path for one case: make the files, run, compare. An end holding -1 is not in use, and the
// child's status is stored in Started once it has been waited for.
extern char **environ;

namespace
{

// Later changes win and LC_ALL=C comes first, so a caller's own LC_ALL replaces it. Inherited
// entries that no change names are kept as they are.
std::vector<std::string> childEnvironment(const RunOptions &options)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> changes = {{"LC_ALL", "C"}};
    changes.insert(changes.end(), options.env.begin(), options.env.end());
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        bool changed = false;
        for (const auto &c : changes)
            changed = changed || c.first == key;
        if (!changed)
            env.push_back(entry);
    }
    // With LC_ALL=C and then LC_ALL=x, i = 0 is overridden by j = 1 and only LC_ALL=x is added. A
    // nullopt as the last change adds nothing, which leaves the variable unset.
    for (size_t i = 0; i < changes.size(); i++) {
        bool overridden = false;
        for (size_t j = i + 1; j < changes.size(); j++)
            overridden = overridden || changes[j].first == changes[i].first;
        if (!overridden && changes[i].second)
            env.push_back(changes[i].first + "=" + *changes[i].second);
    }
    return env;
}

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> p;
    for (auto &s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

[[noreturn]] void childFail(const char *what)
{
    std::string text =
        std::string("runProgram child: ") + what + ": " + std::strerror(errno) + "\n";
    ssize_t ignored = write(2, text.data(), text.size());
    (void)ignored;
    // _exit skips the exit handlers and the flushing of stdio buffers copied by fork, which could
    // write the parent's pending output twice.
    _exit(127);
}

void openOnto(const std::string &path, int flags, int fd)
{
    int f = open(path.c_str(), flags);
    if (f < 0 || dup2(f, fd) < 0)
        childFail(path.c_str());
    close(f);
}

// Reads what is ready on fd into sink; false at end of file (or a pty's EIO).
bool drain(int fd, std::string &sink)
{
    char chunk[65536];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
        sink.append(chunk, static_cast<size_t>(n));
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Both ends of each pipe and of the pseudo-terminal a run needs; -1 where
// it needs none.
struct Ends {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    int master = -1, slave = -1;
};

Ends openEnds(const Streams &streams)
{
    if (streams.outTty && streams.errTty)
        throw std::runtime_error("one pseudo-terminal cannot keep two outputs apart");
    Ends e;
    bool inPipe = !streams.inTty && streams.inPath.empty();
    bool outPipe = !streams.outTty && streams.outPath.empty();
    if ((inPipe && pipe(e.in) != 0) || (outPipe && pipe(e.out) != 0) ||
        (!streams.errTty && pipe(e.err) != 0))
        throw std::runtime_error("pipe failed");
    if (streams.inTty || streams.outTty || streams.errTty) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = streams.ttyColumns;
        if (openpty(&e.master, &e.slave, nullptr, nullptr,
                    streams.ttyColumns > 0 ? &size : nullptr) != 0)
            throw std::runtime_error("openpty failed");
        // Raw bytes out, no echo in; canonical input so that ^D ends it.
        termios t{};
        tcgetattr(e.slave, &t);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // With OPOST left on, a "\n" from the program would reach the master as "\r\n" and exact
        // comparisons would fail.
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(e.slave, TCSANOW, &t);
    }
    return e;
}

// Signal actions set to "ignore" and blocked signals survive exec; a test
// sends the program signals and must see their default effect.
void defaultSignals()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; s++)
        std::signal(s, SIG_DFL);
}

// Runs in the child after fork and does not return. chdir comes before the files are opened, so a
// relative inPath or outPath is looked up in options.cwd, and so is a relative file for execve.
[[noreturn]] void execChild(const Ends &e, const RunOptions &options, const std::string &file,
                            char *const argv[], char *const envp[])
{
    defaultSignals();
    const Streams &streams = options.streams;
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
        childFail("chdir");
    if (streams.inTty)
        dup2(e.slave, 0);
    else if (!streams.inPath.empty())
        openOnto(streams.inPath, O_RDONLY, 0);
    else
        dup2(e.in[0], 0);
    if (streams.outTty)
        dup2(e.slave, 1);
    else if (!streams.outPath.empty())
        openOnto(streams.outPath, O_WRONLY, 1);
    else
        dup2(e.out[1], 1);
    // Standard error moves last, so a failed chdir or open is reported on the test's own standard
    // error, not in the captured text.
    dup2(streams.errTty ? e.slave : e.err[1], 2);
    // Drops the child's copies of the pipe ends, also those of other runs still open; a child
    // holding the write end of its own input would never read end of file.
    closefrom(3);
    execve(file.c_str(), argv, envp);
    childFail("execve");
}

// Input typed at the pseudo-terminal goes in at once, ended by ^D: one
// ends a line without sending it; a second one then reads as end-of-file.
void type(int master, std::string typed)
{
    typed += typed.empty() || typed.back() == '\n' ? "\x04" : "\x04\x04";
    if (write(master, typed.data(), typed.size()) < 0)
        throw std::runtime_error("writing to the terminal failed");
}

// The pseudo-terminal's master may serve as out or err as well as tty, so it stays open here and
// finishProgram closes it once. The -1 takes the end out of pump's poll.
void closeEnd(Started &child, int &fd)
{
    if (fd != child.tty)
        close(fd);
    fd = -1;
}

// One round of poll: writes what input the pipe takes and reads what
// output is ready; an end that is done is closed. False when poll fails.
bool pump(Started &child, RunResult &result)
{
    pollfd fds[3];
    int n = 0;
    for (int fd : {child.in, child.out, child.err})
        if (fd >= 0)
            fds[n++] = pollfd{fd, static_cast<short>(fd == child.in ? POLLOUT : POLLIN), 0};
    // Waits at most 1000 ms, so that finishProgram gets to look at its deadline even when the
    // child is silent.
    if (poll(fds, static_cast<nfds_t>(n), 1000) < 0)
        return errno == EINTR;
    for (int i = 0; i < n; i++) {
        if (fds[i].revents == 0)
            continue;
        if (fds[i].fd == child.in) {
            // The end is non-blocking, so a write takes what fits and the rest stays in input for
            // a later round. Taking turns with the reads keeps a filter from stalling on a full
            // output pipe while this side is stuck feeding it.
            ssize_t w = write(child.in, child.input.data(), child.input.size());
            if (w > 0)
                child.input.erase(0, static_cast<size_t>(w));
            // A child that no longer reads gives EPIPE, and the leftover input is given up.
            // Closing after the last byte is what shows the child end of file.
            if ((w < 0 && errno != EAGAIN) || child.input.empty())
                closeEnd(child, child.in);
        } else if (fds[i].fd == child.out) {
            if (!drain(child.out, result.out))
                closeEnd(child, child.out);
        } else if (!drain(child.err, result.err)) {
            closeEnd(child, child.err);
        }
    }
    return true;
}

// waitpid is called without WUNTRACED, so a status means an exit or death by a signal: SIGKILL, 9,
// gives 137.
int statusOf(int waitStatus)
{
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

} // namespace

Started startProgram(const std::string &program, const std::vector<std::string> &args,
                     const RunOptions &options)
{
    // Without this, writing to a child that has already ended would kill the test process; pump
    // sees EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    const Streams &streams = options.streams;
    Ends e = openEnds(streams);

    std::vector<std::string> argv = options.prefix;
    argv.push_back(options.argv0.empty() ? std::filesystem::path(program).filename().string()
                                         : options.argv0);
    argv.insert(argv.end(), args.begin(), args.end());
    std::string file = options.prefix.empty() ? program : options.prefix[0];
    // With prefix {"/p", "-a"} and args {"x"}, argv becomes /p, -a, program, x: the full path
    // replaces argv0, since the prefix command has to find the program.
    if (!options.prefix.empty())
        argv[options.prefix.size()] = program;
    std::vector<std::string> env = childEnvironment(options);
    auto argp = pointers(argv);
    auto envp = pointers(env);

    Started child;
    child.pid = fork();
    if (child.pid < 0)
        throw std::runtime_error("fork failed");
    if (child.pid == 0)
        execChild(e, options, file, argp.data(), envp.data());

    // If this process kept a write end or the slave open, the outputs would not report their end
    // and finishProgram would run into its deadline.
    for (int fd : {e.slave, e.in[0], e.out[1], e.err[1]})
        if (fd >= 0)
            close(fd);
    child.tty = e.master;
    child.in = e.in[1];
    child.out = e.out[0] >= 0 ? e.out[0] : (streams.outTty ? e.master : -1);
    child.err = streams.errTty ? e.master : e.err[0];
    child.input = streams.in;
    if (streams.inTty) {
        type(e.master, streams.in);
        child.input.clear();
    }
    if (child.in >= 0)
        fcntl(child.in, F_SETFL, O_NONBLOCK);
    if (child.in >= 0 && child.input.empty())
        closeEnd(child, child.in);
    return child;
}

// The status is kept in child because an ended process can be waited for only once; finishProgram
// uses the stored value.
bool hasEnded(Started &child)
{
    int status = 0;
    if (!child.status && waitpid(child.pid, &status, WNOHANG) == child.pid)
        child.status = statusOf(status);
    return child.status.has_value();
}

RunResult finishProgram(Started &child)
{
    RunResult result;
    time_t deadline = time(nullptr) + 60;
    while (child.out >= 0 || child.err >= 0) {
        if (!pump(child, result))
            break;
        if (time(nullptr) > deadline) {
            kill(child.pid, SIGKILL);
            break;
        }
    }
    // Closed before the wait, so a child that still reads its input pipe gets end of file and can
    // finish.
    for (int *fd : {&child.in, &child.out, &child.err})
        if (*fd >= 0)
            closeEnd(child, *fd);
    if (child.tty >= 0)
        close(child.tty);
    child.tty = -1;
    int status = 0;
    if (!child.status && waitpid(child.pid, &status, 0) == child.pid)
        child.status = statusOf(status);
    result.status = child.status.value_or(-1);
    return result;
}

RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const RunOptions &options)
{
    Started child = startProgram(program, args, options);
    return finishProgram(child);
}

// The default mode 0644 lacks the search bit that reaching files inside a directory needs.
ScratchFile directory(const std::string &name)
{
    return {.name = name, .mode = 0755, .kind = FileKind::directory};
}

ScratchFile symbolicLink(const std::string &name, const std::string &target)
{
    return {.name = name, .contents = target, .kind = FileKind::symlink};
}

ScratchFile fifo(const std::string &name)
{
    return {.name = name, .kind = FileKind::fifo};
}

namespace
{

void make(const std::string &path, const ScratchFile &f)
{
    namespace fs = std::filesystem;
    switch (f.kind) {
    case FileKind::regular:
        writeFile(path, f.contents);
        break;
    case FileKind::directory:
        fs::create_directory(path);
        break;
    case FileKind::symlink:
        fs::create_symlink(f.contents, path);
        // chmod follows links, so it would change the target's mode, or fail where the target does
        // not exist.
        return;
    case FileKind::fifo:
        if (mkfifo(path.c_str(), f.mode) != 0)
            throw std::runtime_error("mkfifo failed: " + path);
        break;
    }
    // Sets the exact mode, as the umask may have taken bits away at creation.
    if (chmod(path.c_str(), f.mode) != 0)
        throw std::runtime_error("chmod failed: " + path);
}

const char *kindName(FileKind kind)
{
    switch (kind) {
    case FileKind::regular:
        return "regular file";
    case FileKind::directory:
        return "directory";
    case FileKind::symlink:
        return "symbolic link";
    case FileKind::fifo:
        return "FIFO";
    }
    return "?";
}

// What is at path, as kindName says it, without following a link.
std::string kindAt(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "nothing";
    if (S_ISREG(st.st_mode))
        return kindName(FileKind::regular);
    if (S_ISDIR(st.st_mode))
        return kindName(FileKind::directory);
    if (S_ISLNK(st.st_mode))
        return kindName(FileKind::symlink);
    if (S_ISFIFO(st.st_mode))
        return kindName(FileKind::fifo);
    return "other";
}

} // namespace

void checkCli(const std::string &program, const CliCase &c, RunOptions base)
{
    std::optional<ScratchDir> scratch;
    if (base.cwd.empty()) {
        // Created only if the caller gave no directory; it is declared outside this block because
        // the checks below still read its files.
        scratch.emplace();
        base.cwd = scratch->path;
    }
    const std::string dir = base.cwd + "/";
    for (const auto &f : c.before)
        make(dir + f.name, f);
    base.streams = c.streams;
    base.env.insert(base.env.end(), c.env.begin(), c.env.end());

    RunResult r = runProgram(program, c.args, base);
    // EXPECT lets the later checks run after a mismatch, so one failed case shows its output,
    // messages, status and files together.
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    for (const auto &f : c.after) {
        std::string path = dir + f.name;
        EXPECT_EQ(kindAt(path), kindName(f.kind)) << c.name << ": " << f.name;
        if (f.kind == FileKind::symlink) {
            // An error gives an empty path, so a wrong kind of file fails the comparison and
            // throws nothing.
            std::error_code ec;
            EXPECT_EQ(std::filesystem::read_symlink(path, ec).string(), f.contents)
                << c.name << ": " << f.name;
        } else if (f.kind == FileKind::regular) {
            // A case may have taken the read permission away.
            chmod(path.c_str(), 0644);
            EXPECT_EQ(readFile(path), f.contents) << c.name << ": " << f.name;
        }
    }
    for (const auto &pattern : c.absent)
        EXPECT_EQ(namesMatching(base.cwd, pattern), std::vector<std::string>{}) << c.name;
}
