// An image file open for reading, closed on every way out. One file per platform.
#pragma once

#include <cstdint>
#include <string>

namespace halvane {

class ImageFile {
public:
    // Opens a regular file; anything else (a folder, a device) is not opened.
    explicit ImageFile(const std::string& path);
    ~ImageFile() { Close(); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    bool IsOpen() const { return handle_ != kClosed; }
    // The system's reason when the file could not be opened.
    const std::string& Reason() const { return reason_; }
    long long Length() const { return length_; }
    // Reads up to `size` bytes; 0 at the end of the file or on a read error.
    std::int32_t Read(std::uint8_t* buffer, std::int32_t size);
    // True once a read has failed.
    bool Failed() const { return failed_; }
    void Close();

private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle_ = kClosed;
    long long length_ = 0;
    bool failed_ = false;
    std::string reason_;
};

}  // namespace halvane
