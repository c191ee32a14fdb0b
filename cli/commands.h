// The subcommands of halvane-cli. Each adds itself to the parser and returns the
// exit status through `status` once it has run.
#pragma once

#include "cli/exit_status.h"

namespace CLI {
class App;
}  // namespace CLI

namespace halvane::cli {

void AddPortsCommand(CLI::App& app, int& status);
void AddSettingsCommand(CLI::App& app, int& status);
void AddUpgradeCommands(CLI::App& app, int& status);
void AddHistoryCommand(CLI::App& app, int& status);
void AddPackageCommand(CLI::App& app, int& status);
void AddStationCommand(CLI::App& app, int& status);

}  // namespace halvane::cli
