/*
 * Reads a file to its end through one Win32 handle, with system errors translated to errno numbers
 * by ErrnoOf.
 */
#include <windows.h>

#include <cerrno>

#include "platform/file_win32.h"
#include "platform/whole_file.h"
#include "platform/wide_text_win32.h"

namespace halvane {

FileContents ReadWholeFile(const std::string& path) {
    FileContents out;
    // Full sharing lets other programs go on writing, renaming or deleting the file while it is
    // read.
    FileHandle file(::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        const DWORD code = ::GetLastError();
        out.error = ErrnoOf(code);
        // ErrnoOf gives ENOENT for a missing file and for a missing folder on the way, so both
        // count as Missing.
        out.status = out.error == ENOENT ? FileReadStatus::Missing : FileReadStatus::Failed;
        return out;
    }
    out.identity = IdentityOf(file.Get());
    char buffer[8192];
    for (;;) {
        DWORD n = 0;
        if (::ReadFile(file.Get(), buffer, sizeof buffer, &n, nullptr) == FALSE) {
            out.error = ErrnoOf(::GetLastError());
            out.status = FileReadStatus::Failed;
            out.text.clear();
            return out;
        }
        // A successful read of zero bytes marks the end of the file.
        if (n == 0) break;
        out.text.append(buffer, n);
    }
    out.status = FileReadStatus::Ok;
    return out;
}

}  // namespace halvane
