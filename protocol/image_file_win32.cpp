// The image file on Windows: opened by its wide-character name, shared for
// reading only, so that nobody can rewrite, replace or remove it while it is
// checked and sent. The descriptor is the C library's over the system handle.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/wide_text_win32.h"
#include "protocol/image_file.h"

namespace halvane {
namespace {

timespec TimeOf(const FILETIME& time) {
    // The two 32-bit halves join into one count of 100 ns ticks, so 10,000,001 ticks give 1 s and
    // 100 ns. The seconds still count from 1601, not 1970, which is enough because these times are
    // only compared with each other.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    timespec out{};
    out.tv_sec = static_cast<decltype(out.tv_sec)>(ticks / 10000000);
    out.tv_nsec = static_cast<long>((ticks % 10000000) * 100);
    return out;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Borrows the handle under the descriptor, so the caller must not close it: ownership stays with
// the descriptor.
HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

}  // namespace

ImageFile::ImageFile(std::string path) : path_(std::move(path)) {
    const std::wstring wide = WideFromUtf8(path_);
    // Looked at before it is opened: opening a device has effects.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error_ = "cannot be opened: " + SystemErrorText(::GetLastError());
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error_ = "is a folder, not a regular file";
        return;
    }
    // With only FILE_SHARE_READ, the open itself fails while another process holds the file open
    // for writing.
    const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error_ = "cannot be opened: " + SystemErrorText(::GetLastError());
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // A device or pipe can be opened by name too, and the handle type tells it from a disk file.
    // The handle is closed by hand here, as no descriptor owns it yet.
    if (::GetFileType(file) != FILE_TYPE_DISK ||
        ::GetFileInformationByHandle(file, &info) == FALSE) {
        ::CloseHandle(file);
        error_ = "is a device, not a regular file";
        return;
    }
    fd_ = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd_ < 0) {
        ::CloseHandle(file);
        error_ = "cannot be opened: too many open files";
        return;
    }
    device_ = static_cast<dev_t>(info.dwVolumeSerialNumber);
    inode_ = static_cast<ino_t>(info.nFileIndexLow);
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined; a
    // high half of 1 and a low half of 0 give 4294967296.
    size_ = (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    modified_ = TimeOf(info.ftLastWriteTime);
}

long ImageFile::Read(std::uint8_t* buffer, std::size_t size) {
    DWORD n = 0;
    // The cap keeps the request within a DWORD and the count within Windows' 32-bit long; a larger
    // request simply gets a shorter read.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (fd_ < 0 || ::ReadFile(HandleOf(fd_), buffer, wanted, &n, nullptr) == FALSE) return -1;
    // At the end of the file ReadFile succeeds with a count of 0, so the end stays distinct from
    // the -1 of an error.
    return static_cast<long>(n);
}

bool ImageFile::Rewind() {
    LARGE_INTEGER start{};
    return fd_ >= 0 && ::SetFilePointerEx(HandleOf(fd_), start, nullptr, FILE_BEGIN) != FALSE;
}

std::optional<std::string> ImageFile::Changed() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (fd_ < 0 || ::GetFileInformationByHandle(HandleOf(fd_), &info) == FALSE) {
        return "can no longer be read";
    }
    const long long size = (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size != size_ || !SameTime(TimeOf(info.ftLastWriteTime), modified_)) {
        return "has been changed since it was opened";
    }
    WIN32_FILE_ATTRIBUTE_DATA byName{};
    if (::GetFileAttributesExW(WideFromUtf8(path_).c_str(), GetFileExInfoStandard, &byName) ==
        FALSE) {
        return "has been removed since it was opened";
    }
    const long long sizeByName =
        (static_cast<long long>(byName.nFileSizeHigh) << 32) | byName.nFileSizeLow;
    if (sizeByName != size_ || !SameTime(TimeOf(byName.ftLastWriteTime), modified_)) {
        return "has been replaced since it was opened";
    }
    return std::nullopt;
}

void ImageFile::Close() {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = -1;
}

}  // namespace halvane
