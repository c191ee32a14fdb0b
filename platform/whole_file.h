// A file read whole, with a note of which file it was, so that a later save can
// tell whether the path still names it. One implementation per platform.
#pragma once

#include <cstdint>
#include <string>

namespace halvane {

// Which file a path named when it was read (device and inode on POSIX).
struct FileIdentity {
    bool exists = false;  // false: there was no file
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

enum class FileReadStatus { Ok, Missing, Failed };

struct FileContents {
    FileReadStatus status = FileReadStatus::Missing;
    std::string text;
    int error = 0;  // errno when the file could not be read
    FileIdentity identity;
};

FileContents ReadWholeFile(const std::string& path);

}  // namespace halvane
