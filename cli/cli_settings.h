// Loading the settings for a command: the window program's own halvane.ini
// beside the executables, or the file named with --ini.
#pragma once

#include <optional>
#include <string>

#include "settings/upgrade_settings.h"

namespace halvane {
struct UpgradeOutcome;
}

namespace halvane::cli {

// Loads the settings; on failure prints the reason on standard error and
// returns the exit status to end with.
std::optional<int> LoadCommandSettings(const std::optional<std::string>& ini,
                                       UpgradeSettings& settings);

// The reason a connection failed, with what to do where we know it.
std::string ConnectionFailureText(int messageId, const UpgradeOutcome& outcome);

}  // namespace halvane::cli
