// Loading the settings for a command: the window program's own halvane.ini
// beside the executables, or the file named with --ini.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "settings/upgrade_settings.h"

namespace halvane::cli {

// Loads the settings; on failure tells the reason to `say` (by default prints
// it on standard error) and returns the exit status to end with.
std::optional<int> LoadCommandSettings(const std::optional<std::string>& ini,
                                       UpgradeSettings& settings,
                                       const std::function<void(const std::string&)>& say = {});

}  // namespace halvane::cli
