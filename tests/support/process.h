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

}  // namespace halvane::test
