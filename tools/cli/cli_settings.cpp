/*
 * Loads the settings for a command and words a failed connection for the terminal.
 * LoadCommandSettings returns nothing on success; otherwise it has already printed the reason, and
 * the caller only passes on the exit status.
 */
#include "tools/cli/cli_settings.h"

#include <filesystem>
#include <iostream>

#include "res/string_table.h"
#include "serial/comm.h"
#include "tools/cli/commands.h"

namespace halvane::cli {

std::optional<int> LoadCommandSettings(const std::optional<std::string>& ini,
                                       UpgradeSettings& settings) {
    // The window program's file, so both use the same halvane.ini.
    const std::string application =
        (std::filesystem::path(ApplicationFilePath()).parent_path() / "halvane").string();
    // Stays empty without --ini, which leaves the choice of file to LoadSettings and the
    // application path.
    std::optional<std::string> argument;
    if (ini) {
        // A file named on our command line is relative to the current folder.
        argument = std::filesystem::absolute(*ini).lexically_normal().string();
    }
    if (const auto error = LoadSettings(settings, argument, application)) {
        std::cerr << LoadString(error->stringId) << '\n';
        if (!error->detail.empty()) std::cerr << error->detail << '\n';
        if (!settings.m_iniPath.empty()) std::cerr << "(" << settings.m_iniPath << ")\n";
        return kExitSettings;
    }
    return std::nullopt;
}

std::string ConnectionFailureText(int messageId) {
    std::string text = LoadString(messageId);
    const std::string reason = CommLastOpenError();
    // The reason of the last open belongs only to this message; with another one it could be out
    // of date.
    if (messageId == IDS_CANNOT_CONNECT && !reason.empty()) {
        text += "\n(" + reason + ")";
        // The hint depends on the system's English wording; with other wording only the reason
        // itself is shown.
        if (reason.find("Permission denied") != std::string::npos) {
            text +=
                "\nYour user may not open this serial device. Add it to the dialout group "
                "(sudo usermod -aG dialout $USER), then log out and in again.";
        }
    }
    return text;
}

}  // namespace halvane::cli
