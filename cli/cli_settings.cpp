#include "cli/cli_settings.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli/commands.h"
#include "protocol/upgrade_engine.h"
#include "res/string_table.h"
#include "serial/comm.h"

namespace halvane::cli {

std::optional<int> LoadCommandSettings(const std::optional<std::string>& ini,
                                       UpgradeSettings& settings) {
    // The window program's file, so both use the same halvane.ini.
    const std::string application =
        (std::filesystem::path(ApplicationFilePath()).parent_path() / HALVANE_GUI_FILE).string();
    std::optional<std::string> argument;
    if (ini) {
        // A file named on our command line is relative to the current folder; an
        // empty name stays a name that is not a settings file.
        argument = *ini;
        if (ini->empty() || ini->front() != '/') {
            std::error_code error;
            const std::filesystem::path here = std::filesystem::current_path(error);
            argument = error ? "/" + *ini : (here / *ini).string();
        }
    }
    if (const auto error = LoadSettings(settings, argument, application)) {
        std::cerr << LoadStringResource(error->stringId) << '\n';
        if (!error->detail.empty()) std::cerr << error->detail << '\n';
        return kExitSettings;
    }
    return std::nullopt;
}

std::string ConnectionFailureText(int messageId, const UpgradeOutcome& outcome) {
    std::string text = LoadStringResource(messageId);
    const std::string& reason = outcome.openError;
    if (messageId == IDS_CANNOT_CONNECT && !reason.empty()) {
        text += "\n(" + reason + ")";
        if (outcome.openFailure == PortOpenError::Permission) {
            text += "\n" + std::string(kSerialPermissionHint);
        }
    }
    return text;
}

}  // namespace halvane::cli
