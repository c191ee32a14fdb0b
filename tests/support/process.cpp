/*
 * Starts programs in child processes and turns their end into an Outcome. RunProgram and
 * RunningProgram fork, point the child's output at temporary files and read those back by name;
 * RunOnTerminal reads a pseudo-terminal instead. The child's side of each path ends in ExecChild.
 * RunningProgram spreads the course over its lifetime: the constructor starts the program, Wait
 * collects its status and sets ended_, and the destructor kills what was not collected and removes
 * the files.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace halvane::test {
namespace {

// Opens the file anew, so one still being written gives what it holds by now; one that cannot be
// opened gives an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// In the child: its folder and environment, then the program; never returns.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv, const std::string& cwd,
                            const std::vector<std::pair<std::string, std::string>>& env) {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv needs the null at the end and takes args[0] as a path, without searching PATH. It
    // returns just on failure, which becomes status 127.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

}  // namespace

Outcome RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::vector<std::pair<std::string, std::string>>& env,
                   std::optional<unsigned> user) {
    // Output goes to files, so a chatty program never blocks on a full pipe.
    char outName[] = "/tmp/halvane-out-XXXXXX";
    char errName[] = "/tmp/halvane-err-XXXXXX";
    // mkstemp writes the real name over the X's, so the arrays must be writable; Slurp and unlink
    // use those names later.
    const int outFd = ::mkstemp(outName);
    const int errFd = ::mkstemp(errName);
    Outcome outcome;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        // setuid comes last: once root is given up, the groups could no longer be changed. The
        // same number serves as group and user.
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0))
            ::_exit(125);
        ExecChild(argv, cwd, env);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::close(outFd);
    ::close(errFd);
    outcome.out = Slurp(outName);
    outcome.err = Slurp(errName);
    ::unlink(outName);
    ::unlink(errName);
    return outcome;
}

Outcome RunOnTerminal(const std::vector<std::string>& argv, unsigned short columns,
                      const std::string& cwd,
                      const std::vector<std::pair<std::string, std::string>>& env) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    int master = -1;
    Outcome outcome;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return outcome;
    if (pid == 0) {
        ExecChild(argv, cwd, env);
    }
    // Read until the program's end closes the terminal (EIO on Linux).
    char buffer[4096];
    // The terminal is emptied before waitpid: it buffers little, so a program with much to print
    // would block on it while this process waited for its end.
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            outcome.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const std::string& cwd,
                               const std::vector<std::pair<std::string, std::string>>& env) {
    char outName[] = "/tmp/halvane-out-XXXXXX";
    char errName[] = "/tmp/halvane-err-XXXXXX";
    const int outFd = ::mkstemp(outName);
    const int errFd = ::mkstemp(errName);
    outName_ = outName;
    errName_ = errName;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        ExecChild(argv, cwd, env);
    }
    ::close(outFd);
    ::close(errFd);
}

RunningProgram::~RunningProgram() {
    // Once ended_ is set the process has been reaped, and its number may belong to another. A pid_
    // of -1 must not reach kill either, as that would signal every process it may.
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::unlink(outName_.c_str());
    ::unlink(errName_.c_str());
}

void RunningProgram::Signal(int signal) const {
    if (pid_ > 0 && !ended_) ::kill(pid_, signal);
}

std::string RunningProgram::OutSoFar() const {
    return Slurp(outName_);
}

std::string RunningProgram::ErrSoFar() const {
    return Slurp(errName_);
}

Outcome RunningProgram::Wait(int limitMs) {
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int status = 0;
    while (!ended_) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            ended_ = true;
            break;
        }
        // Looked at after waitpid, so a limit of 0 still checks once. After a timeout the texts
        // are empty, the program runs on and Wait may be called again.
        if (std::chrono::steady_clock::now() >= deadline) return outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = Slurp(outName_);
    outcome.err = Slurp(errName_);
    return outcome;
}

}  // namespace halvane::test
