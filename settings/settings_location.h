// Where the settings file may live: beside the program for a copy of the
// user's own, else in the user's configuration folder. One implementation per
// platform.
#pragma once

#include <cstdint>
#include <string>

namespace halvane {

// Who runs the program (the effective user id on POSIX).
using UserId = std::uint32_t;
UserId CurrentUser();

// The running program's own file.
std::string ApplicationFilePath();

// Where the settings live when not beside the program:
// $XDG_CONFIG_HOME/halvane/halvane.ini, by default under ~/.config.
std::string FallbackSettingsPath();

// True when the program's folder is `user`'s own and `user` is not root: an
// unpacked or portable copy, whose settings may be created beside it.
bool IsOwnProgramFolder(const std::string& folder, UserId user);

// True when a file beside an installed program may be used by everyone: it
// belongs to root and nobody else may write it.
bool IsTrustedSharedFile(const std::string& path);

// True when a file or folder of that path exists.
bool SettingsPathExists(const std::string& path);

// The folder part of a path ("." when there is none).
std::string SettingsFolderOf(const std::string& path);

// Creates each missing folder of the path, private to the user as the
// configuration folders are.
void MakePrivateFolders(const std::string& folder);

}  // namespace halvane
