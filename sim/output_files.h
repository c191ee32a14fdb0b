// The files and folders the simulator writes into. On a shared machine a link
// planted under a fixed name must not turn a write into one of the user's other
// files: files are created new and private, then renamed into place, and a
// folder must be the user's own and closed to others.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace halvane::sim {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Makes `dir` (mode 0700) when it is missing. Throws std::runtime_error, naming
// it as `what` ("port folder"), when it cannot be made, is not a folder, belongs
// to another user, or may be written by others.
void UseOwnFolder(const std::string& dir, const std::string& what);

// Writes `bytes` to a new file (mode 0600) beside `path`, then renames it to
// `path`. Throws std::runtime_error.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

// A new empty file (mode 0600) put at `path` at once, open for writing: a file
// already there is replaced, never written through; a link or anything else
// but a file there is refused. Throws std::runtime_error.
FilePtr CreateReplacing(const std::string& path);

}  // namespace halvane::sim
