#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "settings/upgrade_settings.h"
#include "tools/cli/cli_settings.h"
#include "tools/cli/commands.h"

namespace halvane::cli {
namespace {

// Relative names are taken from the current folder; an empty name stays a name
// that is not a settings file rather than an error of its own.
std::string FromCurrentFolder(const std::string& file) {
    if (!file.empty() && file.front() == '/') return file;
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return error ? "/" + file : (here / file).string();
}

}  // namespace

void AddSettingsCommand(CLI::App& app, int& status) {
    CLI::App* settings = app.add_subcommand(
        "settings",
        "Show the settings in use (the window program's halvane.ini, created with the defaults "
        "when missing)");
    auto ini = std::make_shared<std::string>();
    CLI::Option* iniOption = settings->add_option(
        "--ini", *ini, "Settings file to load instead (relative to the current folder; .ini)");
    settings->callback([&status, ini, iniOption] {
        std::optional<std::string> argument;
        if (iniOption->count() > 0) argument = FromCurrentFolder(*ini);
        UpgradeSettings record;
        if (const auto failed = LoadCommandSettings(argument, record)) {
            status = *failed;
            return;
        }
        std::cout << "; " << record.m_iniPath << '\n' << FormatSettingsText(record);
        status = kExitOk;
    });
}

}  // namespace halvane::cli
