/*
 * Opens an image read-only and records the device, inode, size and modification time taken from
 * the open descriptor. The constructor reports a failed open through an error text and a negative
 * descriptor, so callers test IsOpen() first. Reading and rewinding move the descriptor's one file
 * offset, while Changed() compares the recorded values with fresh ones and leaves that offset
 * alone.
 */
#include "protocol/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvane {
namespace {

std::string NotRegular(mode_t mode) {
    const char* what = S_ISDIR(mode)                    ? "a folder"
                       : S_ISFIFO(mode)                 ? "a FIFO"
                       : S_ISSOCK(mode)                 ? "a socket"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                        : "not a file";
    return std::string("is ") + what + ", not a regular file";
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

ImageFile::ImageFile(std::string path) : path_(std::move(path)) {
    // Looked at before it is opened: opening a FIFO or a device has effects.
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        error_ = std::string("cannot be opened: ") + std::strerror(errno);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        error_ = NotRegular(st.st_mode);
        return;
    }
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the path since the stat; on a
    // regular file it makes no difference.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        error_ = std::string("cannot be opened: ") + std::strerror(errno);
        return;
    }
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Swapped for something else between the look and the open.
        error_ = NotRegular(st.st_mode);
        Close();
        return;
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    size_ = st.st_size;
    modified_ = st.st_mtim;
}

long ImageFile::Read(std::uint8_t* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        // A signal that interrupts the read before any byte arrives leads to another try, so it
        // does not look like a read error.
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

bool ImageFile::Rewind() {
    return fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
}

std::optional<std::string> ImageFile::Changed() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return "can no longer be read";
    if (st.st_size != size_ || !SameTime(st.st_mtim, modified_)) {
        return "has been changed since it was opened";
    }
    // The path is looked up separately, because an open descriptor stays valid after its file is
    // unlinked or another is renamed over it.
    if (::stat(path_.c_str(), &st) != 0) return "has been removed since it was opened";
    if (st.st_dev != device_ || st.st_ino != inode_) {
        return "has been replaced since it was opened";
    }
    return std::nullopt;
}

void ImageFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace halvane
