/*
 * Registers the settings subcommand; its callback loads the settings, prints them as text with
 * extra facts on lines starting with ";", and sets the exit status. A load that fails sets only
 * the status, and the settings are not printed.
 */
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli_settings.h"
#include "cli/commands.h"
#include "cli/package_settings.h"
#include "settings/upgrade_settings.h"

namespace halvane::cli {

void AddSettingsCommand(CLI::App& app, int& status) {
    CLI::App* settings = app.add_subcommand(
        "settings",
        "Show the settings in use (the window program's halvane.ini, created with the defaults "
        "when missing)");
    // Shared, because the parser writes into the string and the callback reads it only after this
    // function has returned.
    auto ini = std::make_shared<std::string>();
    CLI::Option* iniOption = settings->add_option(
        "--ini", *ini, "Settings file to load instead (relative to the current folder; .ini)");
    settings->callback([&status, ini, iniOption] {
        std::optional<std::string> argument;
        // The string alone cannot tell an option left out from one given an empty value; the
        // option's count can.
        if (iniOption->count() > 0) argument = *ini;
        UpgradeSettings record;
        if (const auto failed = LoadCommandSettings(argument, record)) {
            status = *failed;
            return;
        }
        std::cout << "; " << record.iniPath << '\n' << FormatSettingsText(record);
        // The value is kept as written; what the transfer uses is said beside it.
        if (const std::string note = FileReadSizeNote(record); !note.empty())
            std::cout << "; " << note << '\n';
        std::cout << PackageSettingsText(record.iniPath);
        status = kExitOk;
    });
}

}  // namespace halvane::cli
