// Reading and replacing whole files on Windows, with wide-character paths.
#include <windows.h>

#include <chrono>
#include <string>

#include "serial/win32_ports.h"
#include "settings/profile_file.h"

namespace halvane {
namespace {

// Owns one file handle and closes it once. INVALID_HANDLE_VALUE marks the empty state, since that
// is what CreateFileW returns on failure.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (Valid()) ::CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Closes now, so that a late write error is not lost.
    bool Close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return ::CloseHandle(handle) != FALSE;
    }

private:
    HANDLE handle_;
};

bool WriteAll(HANDLE handle, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // WriteFile counts in a DWORD, so the text goes out in pieces of at most 1 MiB: 2.5 MiB
        // takes three calls when each piece is accepted whole.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        DWORD n = 0;
        // A call that succeeds but writes nothing counts as a failure, because the loop would
        // otherwise never advance.
        if (::WriteFile(handle, text.data() + done, chunk, &n, nullptr) == FALSE || n == 0) {
            return false;
        }
        done += n;
    }
    return true;
}

std::wstring FolderOf(const std::wstring& path) {
    const auto at = path.find_last_of(L"\\/");
    if (at == std::wstring::npos) return L".";
    // A separator at position 0 is kept, so "\a.ini" gives "\" and not an empty folder;
    // "C:\x\a.ini" gives "C:\x".
    return path.substr(0, at == 0 ? 1 : at);
}

std::wstring NameOf(const std::wstring& path) {
    const auto at = path.find_last_of(L"\\/");
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

}  // namespace

FileContents ReadWholeFile(const std::string& path) {
    FileContents out;
    // Sharing reads, writes and deletes lets other programs go on using the file, and lets this
    // open succeed while one of them holds it for writing.
    FileHandle file(::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        const DWORD code = ::GetLastError();
        out.error = static_cast<int>(code);
        out.status = (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
                         ? FileReadStatus::Missing
                         : FileReadStatus::Failed;
        return out;
    }
    char buffer[8192];
    for (;;) {
        DWORD n = 0;
        if (::ReadFile(file.Get(), buffer, sizeof buffer, &n, nullptr) == FALSE) {
            out.error = static_cast<int>(::GetLastError());
            out.status = FileReadStatus::Failed;
            out.text.clear();
            return out;
        }
        // A successful read of zero bytes is the end of the file.
        if (n == 0) break;
        out.text.append(buffer, n);
    }
    out.status = FileReadStatus::Ok;
    return out;
}

bool WriteFileAtomically(const std::string& path, const std::string& text) {
    const std::wstring target = WideFromUtf8(path);
    const std::wstring folder = FolderOf(target);
    // Decides between the two calls below that put the new file in place: ReplaceFileW needs a
    // file to replace.
    const bool existed = ::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;

    std::wstring temp;
    HANDLE raw = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && raw == INVALID_HANDLE_VALUE; ++attempt) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        temp = folder + L"\\." + NameOf(target) + L"." + std::to_wstring(::GetCurrentProcessId()) +
               L"-" + std::to_wstring(stamp) + L"-" + std::to_wstring(attempt) + L".tmp";
        // CREATE_NEW fails when the name is taken, and the share mode of 0 keeps others from
        // opening the file while it is half written.
        raw = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a name clash is worth another attempt; the next one gets a new stamp and number.
        if (raw == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    if (raw == INVALID_HANDLE_VALUE) return false;
    FileHandle file(raw);

    bool ok = WriteAll(file.Get(), text);
    ok = ok && ::FlushFileBuffers(file.Get()) != FALSE;
    // The handle shares nothing, so it must be closed before the file can be moved into place.
    // Close stands first so that it runs after a failed write too.
    ok = file.Close() && ok;
    // ReplaceFileW keeps the old file's attributes and access rights.
    if (ok && existed) {
        ok = ::ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                            nullptr, nullptr) != FALSE;
    } else if (ok) {
        // Without MOVEFILE_REPLACE_EXISTING the move fails if a file has appeared at the target
        // since the check above.
        ok = ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;
    }
    if (!ok) {
        ::DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace halvane
