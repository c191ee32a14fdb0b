#include "cli/cli_settings.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli/exit_status.h"
#include "res/string_table.h"

namespace halvane::cli {

std::optional<int> LoadCommandSettings(const std::optional<std::string>& ini,
                                       UpgradeSettings& settings,
                                       const std::function<void(const std::string&)>& say) {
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
        std::string text = LoadStringResource(error->stringId);
        if (!error->detail.empty()) text += "\n" + error->detail;
        if (say) {
            say(text);
        } else {
            std::cerr << text << '\n';
        }
        return kExitSettings;
    }
    return std::nullopt;
}

}  // namespace halvane::cli
