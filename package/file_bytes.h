// A whole regular file read into memory within a limit: a package or a key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halvane {

inline constexpr std::uint64_t kMaxKeyFileBytes = 64 << 10;  // a public or private key

struct FileBytes {
    std::optional<std::string> bytes;
    std::string problem;  // e.g. "cannot be opened: No such file or directory"
};

FileBytes ReadFileBytes(const std::string& path, std::uint64_t limit);

}  // namespace halvane
