// identify and upgrade with --json: the same course and exit statuses as
// without it, told as events (see json_events.h).
#pragma once

#include <string>
#include <vector>

#include "cli/json_events.h"
#include "protocol/upgrade_engine.h"
#include "settings/upgrade_settings.h"

namespace halvane::cli {

// The result event of one port: port, device, serialNumber, code, message.
Json PortResult(const UpgradeOutcome& outcome);

// Connects to `request.port` and reads the identity; the exit status.
int IdentifyWithEvents(const UpgradeRequest& request, JsonEvents& events);

// Upgrades every port, each on its own engine and thread. With several ports the
// images are checked once before any is opened, as without --json. Every
// upgrade that reached the download is recorded in the history. The exit
// status is that of the port alone, or with several kExitOk, kExitSomeFailed,
// kExitImage or kExitInterrupted.
int UpgradeWithEvents(const std::vector<std::string>& ports, UpgradeRequest request,
                      const UpgradeSettings& settings, JsonEvents& events);

}  // namespace halvane::cli
