// The settings file on the disk on Windows: wide-character paths, a temporary
// file beside the old one put in its place by ReplaceFileW (which keeps the old
// file's attributes and access rights), the file's identity from its volume and
// file index.
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/file_win32.h"
#include "platform/wide_text_win32.h"
#include "settings/settings_file.h"

namespace halvane {
namespace {

// The generic category takes errno values, so the Windows code is translated first.
std::string ErrorText(DWORD code) {
    return std::generic_category().message(ErrnoOf(code));
}

// The identity of the file a path names now; `exists` false when there is none.
FileIdentity IdentityOfPath(const std::wstring& path) {
    // An access of 0 asks only for the file's attributes and needs no right to read its contents.
    // FILE_FLAG_BACKUP_SEMANTICS lets the call open a folder too.
    FileHandle file(::CreateFileW(path.c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.Valid()) return {};
    return IdentityOf(file.Get());
}

bool WriteAll(HANDLE handle, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // The count is a DWORD, so a long text is written in pieces of at most 1 MiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        DWORD n = 0;
        // Zero bytes written counts as a failure; the loop could otherwise run forever.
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
    // Keeps a leading separator, so that a file in the root gets "\" as its folder and not an
    // empty name.
    return path.substr(0, at == 0 ? 1 : at);
}

std::wstring NameOf(const std::wstring& path) {
    const auto at = path.find_last_of(L"\\/");
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

}  // namespace

ReplaceOutcome ReplaceSettingsFile(const std::string& path, const std::string& text,
                                   const std::optional<FileIdentity>& expected) {
    const std::wstring target = WideFromUtf8(path);
    // Taken before anything is written. It is compared with the expected identity, and later its
    // exists flag picks the call that puts the new file in place.
    const FileIdentity before = IdentityOfPath(target);
    if (expected && before != *expected) {
        return {expected->exists ? "it is no longer the file that was read at the start (it "
                                   "has been replaced, moved or removed since)"
                                 : "a file has appeared there since the settings were read",
                {}};
    }

    const std::wstring folder = FolderOf(target);
    std::wstring temp;
    HANDLE raw = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 100 && raw == INVALID_HANDLE_VALUE; ++attempt) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        temp = folder + L"\\." + NameOf(target) + L"." + std::to_wstring(::GetCurrentProcessId()) +
               L"-" + std::to_wstring(stamp) + L"-" + std::to_wstring(attempt) + L".tmp";
        // CREATE_NEW never opens an existing file, and with a share mode of 0 nobody else can open
        // this one while it is being written.
        raw = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        // The code is fetched at once, because a later system call may overwrite it.
        error = raw == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
        // Leaves the loop with raw still invalid, so the block below reports this error. A name
        // clash goes round again, at most 100 times.
        if (raw == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS) break;
    }
    if (raw == INVALID_HANDLE_VALUE) {
        if (!before.exists)
            return {"no file can be created in its folder (" + ErrorText(error) + ")", {}};
        return {"the new contents could not be written (" + ErrorText(error) +
                    "); the file is unchanged",
                {}};
    }
    FileHandle file(raw);
    bool ok = WriteAll(file.Get(), text) && ::FlushFileBuffers(file.Get()) != FALSE;
    // Saved before Close, which may set a code of its own and hide the reason for the failed
    // write.
    error = ok ? 0 : ::GetLastError();
    // Close runs whatever happened before. The unshared handle has to be gone before the file can
    // take the target's place.
    ok = file.Close() && ok;
    if (ok && before.exists) {
        ok = ::ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                            nullptr, nullptr) != FALSE;
    } else if (ok) {
        // No replace flag is given, so a file that has appeared at the target since the check
        // makes the move fail and is not overwritten.
        ok = ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;
    }
    if (!ok) {
        // A zero here means that writing went well and a later step failed. Its code must be read
        // before DeleteFileW can change it.
        if (error == 0) error = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        return {"the new contents could not be written (" + ErrorText(error) +
                    "); the file is unchanged",
                {}};
    }
    // Read again after the swap, since a different file now stands at the path; the caller can
    // pass this identity as the expected one for its next save.
    return {std::nullopt, IdentityOfPath(target)};
}

}  // namespace halvane
