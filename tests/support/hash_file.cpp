#include "tests/support/hash_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/sha256.h"

namespace halvane::test {

std::optional<FileDigest> HashFile(const std::string& path) {
    // Paths are UTF-8 inside the program, on every platform.
    const std::filesystem::path name(std::u8string(path.begin(), path.end()));
    // A FIFO or a device would never end the read.
    std::error_code error;
    if (!std::filesystem::is_regular_file(name, error)) return std::nullopt;
    std::ifstream in(name, std::ios::binary);
    if (!in) return std::nullopt;
    Sha256 hash;
    FileDigest digest;
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        const auto got = in.gcount();
        if (got > 0 && !hash.Update(buffer, static_cast<std::size_t>(got))) return std::nullopt;
        digest.size += got;
    }
    if (in.bad()) return std::nullopt;
    digest.sha256 = hash.HexDigest();
    if (digest.sha256.empty()) return std::nullopt;
    return digest;
}

}  // namespace halvane::test
