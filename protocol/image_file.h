// An image file opened once: the check reads it and the download sends from the
// same descriptor, so a file replaced or rewritten in between is noticed rather
// than sent unchecked. Only regular files are opened: a FIFO would block for
// ever, a device is no image.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace halvane {

class ImageFile {
public:
    explicit ImageFile(std::string path);
    ~ImageFile() { Close(); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Why it is not open, e.g. "is a FIFO, not a regular file".
    const std::string& Error() const { return error_; }
    const std::string& Path() const { return path_; }
    // The length measured when it was opened.
    long long Length() const { return size_; }

    // Reads up to `size` bytes: the count, 0 at the end, -1 on a read error.
    long Read(std::uint8_t* buffer, std::size_t size);
    bool Rewind();
    // Empty while the open file and the file by its name are still the one
    // opened, with the same size and modification time; else what happened,
    // e.g. "has been replaced since it was opened".
    std::optional<std::string> Changed() const;
    void Close();

private:
    std::string path_;
    std::string error_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    long long size_ = 0;
    timespec modified_{};
};

}  // namespace halvane
