#include <windows.h>

#include <algorithm>

#include "protocol/image_file.h"
#include "serial/win32_ports.h"

namespace halvane {

ImageFile::ImageFile(const std::string& path) {
    const HANDLE file = ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason_ = SystemErrorText(::GetLastError());
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    LARGE_INTEGER size{};
    if (::GetFileType(file) != FILE_TYPE_DISK || ::GetFileSizeEx(file, &size) == FALSE) {
        reason_ = "not a regular file";
        Close();
        return;
    }
    length_ = size.QuadPart;
}

std::int32_t ImageFile::Read(std::uint8_t* buffer, std::int32_t size) {
    DWORD n = 0;
    if (::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, static_cast<DWORD>(std::max(size, 0)),
                   &n, nullptr) == FALSE) {
        failed_ = true;
        return 0;
    }
    return static_cast<std::int32_t>(n);
}

void ImageFile::Close() {
    if (handle_ != kClosed) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kClosed;
}

}  // namespace halvane
