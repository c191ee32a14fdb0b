// halvane-cli upgrade with several --port options: every instrument on its own
// engine and thread at once, one line each while they run, a table at the end.
#pragma once

#include <string>
#include <vector>

#include "protocol/upgrade_engine.h"
#include "settings/upgrade_settings.h"

namespace halvane::cli {

// Checks the images once, then upgrades every port. `live`: redraw one line per
// port in place (a terminal); otherwise print a line per event, prefixed by the
// port. Returns kExitOk when every upgrade succeeded, kExitSomeFailed when any
// failed, kExitImage when an image is unfit (no port is opened then). Each
// upgrade that reached the download is recorded in the history.
int UpgradeMany(const std::vector<std::string>& ports, UpgradeRequest request,
                const UpgradeSettings& settings, bool live);

}  // namespace halvane::cli
