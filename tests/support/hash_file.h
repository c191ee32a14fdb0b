// A file's size and SHA-256, read by name: what a test compares a record with.
#pragma once

#include <optional>
#include <string>

namespace halvane::test {

struct FileDigest {
    long long size = 0;
    std::string sha256;
};
// Nothing when the file cannot be read through.
std::optional<FileDigest> HashFile(const std::string& path);

}  // namespace halvane::test
