// The files the package module writes, created exclusively and private to the
// user. One implementation per platform.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvane {

// Writes `bytes` as the file `path`: a new file beside it under a temporary
// name, readable by the user only, flushed and renamed over `path`. Says why
// nothing was written.
std::optional<std::string> WriteNewFile(const std::string& path, std::string_view bytes);

// Checked bytes on the disk for a download that sends from a file: a file
// named `name` (a flat name) in a new folder of the user's own in the
// temporary folder, both removed with the copy.
class PrivateCopy {
public:
    // Nothing, with the reason in `problem`, when it cannot be written.
    static std::unique_ptr<PrivateCopy> Create(std::string_view bytes, const std::string& name,
                                               std::string& problem);
    ~PrivateCopy();
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;

    const std::string& Path() const { return path_; }

private:
    PrivateCopy(std::string folder, std::string path)
        : folder_(std::move(folder)), path_(std::move(path)) {}
    std::string folder_;
    std::string path_;
};

}  // namespace halvane
