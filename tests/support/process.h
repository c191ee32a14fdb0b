// Runs a program as a user would and keeps what it printed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvane::test {

struct Outcome {
    int status = -1;  // exit status; 128 + N when killed by signal N
    std::string out;
    std::string err;
};

// Runs argv[0] with the arguments in `cwd` (empty: the current folder) and waits
// for it. The environment is this process's, with `env` set on top. With `user`
// (only for root) it runs as that user and group; status 125 when it cannot.
Outcome RunProgram(const std::vector<std::string>& argv, const std::string& cwd = {},
                   const std::vector<std::pair<std::string, std::string>>& env = {},
                   std::optional<unsigned> user = std::nullopt);

// Runs argv[0] on a terminal `columns` wide, as a user at a console would; `out`
// is everything the terminal received, standard error included.
Outcome RunOnTerminal(const std::vector<std::string>& argv, unsigned short columns,
                      const std::string& cwd = {},
                      const std::vector<std::pair<std::string, std::string>>& env = {});

// A program started in the background, as a user would have it running, to be
// signalled while it works. Killed at destruction if it is still running.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& argv, const std::string& cwd = {},
                   const std::vector<std::pair<std::string, std::string>>& env = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    void Signal(int signal) const;
    // What it has written to standard output and standard error so far.
    std::string OutSoFar() const;
    std::string ErrSoFar() const;
    // Its outcome once it has ended; status -1 if it has not within `limitMs`.
    Outcome Wait(int limitMs);

private:
    int pid_ = -1;
    std::string outName_;
    std::string errName_;
    bool ended_ = false;
};

}  // namespace halvane::test
