// The history file on Windows: %LOCALAPPDATA%\Halvane\history.jsonl, appended
// through a handle that may only append, under a lock of the whole file.
#include <shlobj.h>
#include <windows.h>

#include <cwchar>

#include "history/history_file.h"
#include "platform/file_win32.h"
#include "platform/wide_text_win32.h"
#include "settings/settings_location.h"

namespace halvane {
namespace {

std::string ErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = n != 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : Utf8FromWide(text);
}

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// A drive and a separator, or a share: "C:x" and "\x" lean on the current drive
// or folder.
bool IsAbsolute(const std::wstring& path) {
    if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2]))
        return (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
    return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

// %LOCALAPPDATA%, else the shell's own answer; a relative one is not taken.
std::wstring LocalAppDataFolder() {
    if (const wchar_t* env = _wgetenv(L"LOCALAPPDATA"); env != nullptr && IsAbsolute(env))
        return env;
    PWSTR known = nullptr;
    std::wstring folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)))
        folder = known;
    ::CoTaskMemFree(known);
    return IsAbsolute(folder) ? folder : std::wstring();
}

// Unlocks on every way out.
class RangeLock {
public:
    explicit RangeLock(HANDLE file) : file_(file) {
        locked_ = ::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &where_) != 0;
    }
    ~RangeLock() {
        if (locked_) ::UnlockFileEx(file_, 0, MAXDWORD, MAXDWORD, &where_);
    }
    RangeLock(const RangeLock&) = delete;
    RangeLock& operator=(const RangeLock&) = delete;
    bool Locked() const { return locked_; }

private:
    HANDLE file_;
    OVERLAPPED where_{};
    bool locked_ = false;
};

}  // namespace

std::string DefaultHistoryPath() {
    if (const wchar_t* file = _wgetenv(L"HALVANE_HISTORY"); file != nullptr && file[0] != L'\0')
        return Utf8FromWide(file);
    const std::wstring folder = LocalAppDataFolder();
    if (folder.empty()) return {};
    return Utf8FromWide(folder) + "\\Halvane\\history.jsonl";
}

std::string HistoryPlaceMissing() {
    return "LOCALAPPDATA is not set to an absolute path and the system names no local "
           "application data folder";
}

std::string HistoryUserName() {
    wchar_t name[257];
    DWORD size = 257;
    if (::GetUserNameW(name, &size) == 0 || size == 0) return {};
    return Utf8FromWide(std::wstring(name, size - 1));
}

std::string HistoryHostName() {
    wchar_t name[256];
    DWORD size = 256;
    if (::GetComputerNameExW(ComputerNameDnsHostname, name, &size) == 0 || size == 0) return {};
    return Utf8FromWide(std::wstring(name, size));
}

std::optional<std::string> AppendHistoryLine(const std::string& path, const std::string& line) {
    MakePrivateFolders(SettingsFolderOf(path));
    // Every write lands at the end, whatever another process did (the offset
    // below says so); writing data too lets a failed append be cut back.
    // A reparse point (a link) is opened as itself and refused.
    FileHandle file(::CreateFileW(
        WideFromUtf8(path).c_str(),
        FILE_APPEND_DATA | FILE_WRITE_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid()) return "it cannot be opened (" + ErrorText(::GetLastError()) + ")";
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file.Get(), &info) == 0 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return std::string("it is a link or a folder, which is not written through");
    const RangeLock lock(file.Get());
    if (!lock.Locked()) return "it cannot be locked (" + ErrorText(::GetLastError()) + ")";

    std::string text = line;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.Get(), &size) == 0)
        return "it cannot be read (" + ErrorText(::GetLastError()) + ")";
    if (size.QuadPart > 0) {
        OVERLAPPED at{};
        const auto lastAt = static_cast<ULONGLONG>(size.QuadPart - 1);
        at.Offset = static_cast<DWORD>(lastAt & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(lastAt >> 32);
        char last = '\n';
        DWORD got = 0;
        if (::ReadFile(file.Get(), &last, 1, &got, &at) != 0 && got == 1 && last != '\n')
            text.insert(0, "\n");
    }
    OVERLAPPED end{};
    end.Offset = 0xFFFFFFFFu;
    end.OffsetHigh = 0xFFFFFFFFu;
    DWORD written = 0;
    const BOOL wrote =
        ::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, &end);
    if (wrote == 0 || written != text.size()) {
        // A full disk: what did get written is cut off again, still under the
        // lock, so that no reader ever sees half a record.
        const DWORD error = wrote == 0 ? ::GetLastError() : ERROR_DISK_FULL;
        FILE_END_OF_FILE_INFO before{};
        before.EndOfFile = size;
        if (::SetFileInformationByHandle(file.Get(), FileEndOfFileInfo, &before, sizeof before) ==
            0) {
            return "it cannot be written (" + ErrorText(error) +
                   "), and the part written could not be removed (" + ErrorText(::GetLastError()) +
                   ")";
        }
        return "it cannot be written (" + ErrorText(error) + ")";
    }
    return std::nullopt;
}

}  // namespace halvane
