/*
 * Answers, through POSIX calls, where the settings file may live and who owns what is there.
 * LocateSettingsFile combines the answers: an argument's path first, then the file beside the
 * program, then the fallback, whose folders are made before the file is written. Nothing is kept
 * between calls, so each answer reflects the file system at that moment.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "settings/settings_location.h"
#include "settings/upgrade_settings.h"

namespace halvane {

UserId CurrentUser() {
    return static_cast<UserId>(::geteuid());
}

std::string ApplicationFilePath() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink cuts a long path silently and adds no terminator, so a full buffer may hold
        // only part of it: 256 bytes read into 256 means another try with 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string FallbackSettingsPath() {
    std::string base;
    // A relative value counts as unset.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            const passwd* user = ::getpwuid(::getuid());
            home = user != nullptr ? user->pw_dir : "";
        }
        base = std::string(home) + "/.config";
    }
    return base + "/halvane/halvane.ini";
}

bool IsOwnProgramFolder(const std::string& folder, UserId user) {
    struct stat st {};
    return user != 0 && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == user;
}

bool IsTrustedSharedFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool SettingsPathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string SettingsFolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // A slash at 0 is the root and stays: "/app" gives "/", while "/opt/app" gives "/opt".
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string SettingsArgumentPath(const std::string& argument, const std::string& applicationFile) {
    if (!argument.empty() && argument.front() == '/') return argument;
    const std::string folder = SettingsFolderOf(applicationFile);
    return folder == "/" ? "/" + argument : folder + "/" + argument;
}

void MakePrivateFolders(const std::string& folder) {
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        // Parents come first: "/a/b" makes "/a", then "/a/b". mkdir leaves an existing folder and
        // its mode as they are.
        if (at == folder.size() || folder[at] == '/') ::mkdir(folder.substr(0, at).c_str(), 0700);
    }
}

}  // namespace halvane
