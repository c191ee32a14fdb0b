#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "res/string_table.h"
#include "settings/upgrade_settings.h"
#include "tools/cli/commands.h"

namespace halvane::cli {
namespace {

// The window program's own file, beside this one: the settings are its settings.
std::string WindowProgramFile() {
    const std::string self = ApplicationFilePath();
    const auto slash = self.rfind('/');
    std::string folder = slash == std::string::npos ? "." : self.substr(0, slash);
    if (slash == 0) folder = "";
    return folder + "/halvane";
}

// A file named on this command line means what it means to the shell: relative
// names are taken from the current folder.
std::string FromCurrentFolder(const std::string& file) {
    if (!file.empty() && file.front() == '/') return file;
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return error ? file : (here / file).string();
}

}  // namespace

void AddSettingsCommand(CLI::App& app, int& status) {
    CLI::App* settings = app.add_subcommand(
        "settings",
        "Show the settings in use (the window program's halvane.ini, created with the defaults "
        "when missing)");
    auto ini = std::make_shared<std::string>();
    CLI::Option* iniOption =
        settings->add_option("--ini", *ini, "Settings file to load instead; it must end in .ini");
    settings->callback([&status, ini, iniOption] {
        std::optional<std::string> argument;
        if (iniOption->count() > 0) argument = FromCurrentFolder(*ini);

        UpgradeSettings record;
        if (const auto error = LoadSettings(record, argument, WindowProgramFile())) {
            std::cerr << LoadString(error->stringId) << '\n';
            if (!error->detail.empty()) std::cerr << error->detail << '\n';
            status = kExitSettings;
            return;
        }
        std::cout << "; " << record.m_iniPath << '\n' << FormatSettingsText(record);
        status = kExitOk;
    });
}

}  // namespace halvane::cli
