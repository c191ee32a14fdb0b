// Where the settings file may live on Windows: beside the program when its folder
// can be written (a portable copy), else %APPDATA%\Halvane. Paths are UTF-8 inside
// the program and wide characters at the system's calls, so any folder name works.
#include <shlobj.h>
#include <windows.h>

#include <cwchar>

#include "platform/wide_text_win32.h"
#include "settings/settings_location.h"
#include "settings/upgrade_settings.h"

namespace halvane {
namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The roaming application-data folder: %APPDATA%, else the shell's own answer.
std::wstring AppDataFolder() {
    if (const wchar_t* env = _wgetenv(L"APPDATA"); env != nullptr && env[0] != L'\0') return env;
    PWSTR known = nullptr;
    std::wstring folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known))) {
        folder = known;
    }
    ::CoTaskMemFree(known);
    return folder;
}

}  // namespace

// No user is root here; what may be written is the system's to say (below).
UserId CurrentUser() {
    return 1;
}

std::string ApplicationFilePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return Utf8FromWide(buffer);
        }
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string FallbackSettingsPath() {
    const std::wstring folder = AppDataFolder();
    if (folder.empty()) return "halvane.ini";
    return Utf8FromWide(folder) + "\\Halvane\\halvane.ini";
}

// A folder the user may create files in: a portable copy, not Program Files.
bool IsOwnProgramFolder(const std::string& folder, UserId) {
    const std::wstring probe =
        WideFromUtf8(folder) + L"\\.halvane-" + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    const HANDLE file =
        ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

// A file beside an installed program that the user cannot change: put there by
// an administrator for everyone.
bool IsTrustedSharedFile(const std::string& path) {
    const std::wstring wide = WideFromUtf8(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_ACCESS_DENIED;
    ::CloseHandle(file);
    return false;
}

bool SettingsPathExists(const std::string& path) {
    return !path.empty() &&
           ::GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string SettingsFolderOf(const std::string& path) {
    const auto at = path.find_last_of("\\/");
    if (at == std::string::npos) return ".";
    // The root of a drive keeps its separator.
    if (at == 2 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, at == 0 ? 1 : at);
}

std::string SettingsArgumentPath(const std::string& argument, const std::string& applicationFile) {
    // A drive path (C:\ or C:/) or a network path (\\server\share) stands as given.
    const bool drive =
        argument.find(":\\") != std::string::npos || argument.find(":/") != std::string::npos;
    const bool network =
        argument.size() > 2 && IsSeparator(argument[0]) && IsSeparator(argument[1]);
    if (drive || network) {
        std::string path = argument;
        for (char& c : path) {
            if (c == '/') c = '\\';
        }
        return path;
    }
    std::string folder = SettingsFolderOf(applicationFile);
    if (!folder.empty() && !IsSeparator(folder.back())) folder += '\\';
    return folder + argument;
}

void MakePrivateFolders(const std::string& folder) {
    const std::wstring wide = WideFromUtf8(folder);
    for (std::size_t at = 1; at <= wide.size(); ++at) {
        if (at == wide.size() || wide[at] == L'\\' || wide[at] == L'/') {
            // The drive itself ("C:") is no folder to create.
            if (at == 2 && wide[1] == L':') continue;
            ::CreateDirectoryW(wide.substr(0, at).c_str(), nullptr);
        }
    }
}

}  // namespace halvane
