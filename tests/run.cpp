// run.cpp: fork/exec with pipes or a pseudo-terminal, and the check of one
// case, for the command-line tests.
#include "tests/run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char **environ;

namespace
{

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

} // namespace

RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const RunOptions &options)
{
    std::signal(SIGPIPE, SIG_IGN);
    bool useInPipe = !options.stdinTty && options.stdinPath.empty();
    bool useOutPipe = !options.stdoutTty && options.stdoutPath.empty();
    if (options.stdoutTty && options.stderrTty)
        throw std::runtime_error("one pseudo-terminal cannot keep two outputs apart");
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    int master = -1, slave = -1;
    if ((useInPipe && pipe(inPipe) != 0) || (useOutPipe && pipe(outPipe) != 0) ||
        (!options.stderrTty && pipe(errPipe) != 0))
        throw std::runtime_error("pipe failed");
    if (options.stdinTty || options.stdoutTty || options.stderrTty) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = options.ttyColumns;
        if (openpty(&master, &slave, nullptr, nullptr, options.ttyColumns > 0 ? &size : nullptr) !=
            0)
            throw std::runtime_error("openpty failed");
        // Raw bytes out, no echo in; canonical input so that ^D ends it.
        termios t{};
        tcgetattr(slave, &t);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(slave, TCSANOW, &t);
    }

    std::vector<std::string> argv = options.prefix;
    argv.push_back(options.argv0.empty() ? std::filesystem::path(program).filename().string()
                                         : options.argv0);
    argv.insert(argv.end(), args.begin(), args.end());
    std::string file = options.prefix.empty() ? program : options.prefix[0];
    if (!options.prefix.empty())
        argv[options.prefix.size()] = program;
    std::vector<std::string> env = childEnvironment(options);
    auto argp = pointers(argv);
    auto envp = pointers(env);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            childFail("chdir");
        if (options.stdinTty)
            dup2(slave, 0);
        else if (!options.stdinPath.empty())
            openOnto(options.stdinPath, O_RDONLY, 0);
        else
            dup2(inPipe[0], 0);
        if (options.stdoutTty)
            dup2(slave, 1);
        else if (!options.stdoutPath.empty())
            openOnto(options.stdoutPath, O_WRONLY, 1);
        else
            dup2(outPipe[1], 1);
        dup2(options.stderrTty ? slave : errPipe[1], 2);
        closefrom(3);
        execve(file.c_str(), argp.data(), envp.data());
        childFail("execve");
    }

    if (slave >= 0)
        close(slave);
    for (int fd : {inPipe[0], outPipe[1], errPipe[1]})
        if (fd >= 0)
            close(fd);
    std::string typed = options.input;
    if (options.stdinTty) {
        // ^D ends a line without sending it; a second one then reads as end-of-file.
        typed += typed.empty() || typed.back() == '\n' ? "\x04" : "\x04\x04";
        if (write(master, typed.data(), typed.size()) < 0)
            throw std::runtime_error("writing to the terminal failed");
        typed.clear();
    }

    RunResult result;
    int inFd = useInPipe ? inPipe[1] : -1;
    int outFd = useOutPipe ? outPipe[0] : (options.stdoutTty ? master : -1);
    int errFd = options.stderrTty ? master : errPipe[0];
    size_t inDone = 0;
    if (inFd >= 0)
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    if (inFd >= 0 && typed.empty()) {
        close(inFd);
        inFd = -1;
    }
    time_t deadline = time(nullptr) + 60;
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3];
        int n = 0;
        for (int fd : {inFd, outFd, errFd})
            if (fd >= 0)
                fds[n++] = pollfd{fd, static_cast<short>(fd == inFd ? POLLOUT : POLLIN), 0};
        if (poll(fds, static_cast<nfds_t>(n), 1000) < 0 && errno != EINTR)
            break;
        if (time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < n; i++) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == inFd) {
                ssize_t w = write(inFd, typed.data() + inDone, typed.size() - inDone);
                if (w > 0)
                    inDone += static_cast<size_t>(w);
                if ((w < 0 && errno != EAGAIN) || inDone == typed.size()) {
                    close(inFd);
                    inFd = -1;
                }
            } else if (fds[i].fd == outFd) {
                if (!drain(outFd, result.out)) {
                    if (outFd != master)
                        close(outFd);
                    outFd = -1;
                }
            } else if (!drain(errFd, result.err)) {
                if (errFd != master)
                    close(errFd);
                errFd = -1;
            }
        }
    }
    for (int fd : {inFd, outFd, errFd})
        if (fd >= 0 && fd != master)
            close(fd);
    if (master >= 0)
        close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ScratchDir::ScratchDir()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/clitest.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // Tests take permission bits away; give them back so that removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink())
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

void writeFile(const std::string &path, const std::string &contents)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << contents;
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool fileExists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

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
        return;
    case FileKind::fifo:
        if (mkfifo(path.c_str(), f.mode) != 0)
            throw std::runtime_error("mkfifo failed: " + path);
        break;
    }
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
        scratch.emplace();
        base.cwd = scratch->path;
    }
    const std::string dir = base.cwd + "/";
    for (const auto &f : c.before)
        make(dir + f.name, f);
    base.input = c.in;
    base.stdinTty = c.inTty;
    base.stdinPath = c.inPath;
    base.stdoutTty = c.outTty;
    base.stdoutPath = c.outPath;
    base.env.insert(base.env.end(), c.env.begin(), c.env.end());

    RunResult r = runProgram(program, c.args, base);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    for (const auto &f : c.after) {
        std::string path = dir + f.name;
        EXPECT_EQ(kindAt(path), kindName(f.kind)) << c.name << ": " << f.name;
        if (f.kind == FileKind::symlink) {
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

std::vector<std::string> namesMatching(const std::string &dir, const std::string &pattern)
{
    std::vector<std::string> found;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
            found.push_back(name);
    }
    return found;
}
