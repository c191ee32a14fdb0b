#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/image_file.h"

namespace halvane {

ImageFile::ImageFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason_ = std::strerror(errno);
        return;
    }
    handle_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason_ = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        Close();
        return;
    }
    length_ = st.st_size;
}

std::int32_t ImageFile::Read(std::uint8_t* buffer, std::int32_t size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buffer, static_cast<std::size_t>(size));
        if (n >= 0) return static_cast<std::int32_t>(n);
        if (errno != EINTR) {
            failed_ = true;
            return 0;
        }
    }
}

void ImageFile::Close() {
    if (handle_ != kClosed) ::close(static_cast<int>(handle_));
    handle_ = kClosed;
}

}  // namespace halvane
