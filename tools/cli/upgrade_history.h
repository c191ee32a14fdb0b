// The command line's record of each upgrade in the history file.
#pragma once

#include <optional>
#include <string>

#include "protocol/upgrade_engine.h"
#include "settings/upgrade_settings.h"

namespace halvane::cli {

// Appends the record of an upgrade that reached the download (one that ended
// before has sent nothing); the warning to show when it could not be written.
// The upgrade's result stands either way.
std::optional<std::string> RecordInHistory(const UpgradeOutcome& outcome,
                                           const UpgradeSettings& settings);

}  // namespace halvane::cli
