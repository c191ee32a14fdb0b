// Files on Windows: created new (CREATE_NEW), in the user's own temporary
// folder, whose permissions keep other users out.
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "package/private_files.h"
#include "platform/random_bytes.h"
#include "platform/wide_text_win32.h"

namespace halvane {
namespace {

// CloseHandle does not accept INVALID_HANDLE_VALUE as a handle, and unique_ptr skips only null, so
// a failed CreateFileW must be caught before a Handle is made.
struct HandleCloser {
    void operator()(void* handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Eight bytes become 16 lower-case hex digits: 0x0A gives "0a", keeping its leading zero. `hex`
// has room for two digits and the terminator.
std::string RandomSuffix() {
    unsigned char bytes[8] = {};
    RandomBytes(bytes, sizeof bytes);
    std::string text;
    char hex[3];
    for (const unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text;
}

// Creates `path` new and writes `bytes` through to the disk; why not, else nothing.
std::optional<std::string> CreateWithBytes(const std::string& path, std::string_view bytes) {
    // The share mode 0 keeps others from opening the file while it is being written. CREATE_NEW
    // fails if the name exists instead of overwriting that file.
    const HANDLE raw = ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        return "it cannot be made (" + SystemErrorText(::GetLastError()) + ")";
    }
    // Closes the file on every return below, which must happen before a caller can rename or
    // delete it.
    const Handle file(raw);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile counts in 32 bits, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes writes of 1, 1 and 0.5 GiB when each is complete.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (::WriteFile(raw, bytes.data() + done, chunk, &written, nullptr) == FALSE) {
            return "writing failed (" + SystemErrorText(::GetLastError()) + ")";
        }
        // Advances by what was really written, so a short write continues where it stopped.
        done += written;
    }
    if (::FlushFileBuffers(raw) == FALSE) {
        return "writing failed (" + SystemErrorText(::GetLastError()) + ")";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> WriteNewFile(const std::string& path, std::string_view bytes) {
    // The temporary name extends `path` and so stays in the same folder, which lets the move be a
    // rename instead of a copy to another volume.
    const std::string temporary = path + "." + RandomSuffix();
    if (auto failed = CreateWithBytes(temporary, bytes)) {
        ::DeleteFileW(WideFromUtf8(temporary).c_str());
        return failed;
    }
    // Replaces an existing file in one call and returns only when the move has reached the disk.
    if (::MoveFileExW(WideFromUtf8(temporary).c_str(), WideFromUtf8(path).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == FALSE) {
        // Saved before DeleteFileW can change the last error.
        const DWORD error = ::GetLastError();
        ::DeleteFileW(WideFromUtf8(temporary).c_str());
        return "it cannot be put in place (" + SystemErrorText(error) + ")";
    }
    return std::nullopt;
}

std::unique_ptr<PrivateCopy> PrivateCopy::Create(std::string_view bytes, const std::string& name,
                                                 std::string& problem) {
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    // Zero means failure. A value above MAX_PATH is the size the buffer would have needed, in
    // which case `temp` holds no usable path.
    if (length == 0 || length > MAX_PATH) {
        problem = "the temporary folder is not known";
        return nullptr;
    }
    // GetTempPathW ends its path with a backslash, so none is added here.
    const std::string folder = Utf8FromWide(temp) + "halvane-package-" + RandomSuffix();
    if (::CreateDirectoryW(WideFromUtf8(folder).c_str(), nullptr) == FALSE) {
        problem = folder + " cannot be made (" + SystemErrorText(::GetLastError()) + ")";
        return nullptr;
    }
    const std::string path = folder + "\\" + name;
    // Takes charge of the folder before the file exists, so that a failed write below still
    // removes both.
    std::unique_ptr<PrivateCopy> copy(new PrivateCopy(folder, path));
    if (auto failed = CreateWithBytes(path, bytes)) {
        problem = path + ": " + *failed;
        return nullptr;
    }
    return copy;
}

// RemoveDirectoryW removes only an empty folder, so the file must go first.
PrivateCopy::~PrivateCopy() {
    ::DeleteFileW(WideFromUtf8(path_).c_str());
    ::RemoveDirectoryW(WideFromUtf8(folder_).c_str());
}

}  // namespace halvane
