// How one port's upgrade or identification ends on the command line: its
// closing text, its exit status alone, and its line of the table of results.
#pragma once

#include <string>

#include "protocol/upgrade_engine.h"
#include "settings/upgrade_settings.h"

namespace halvane::cli {

// What follows the messages of an upgrade: the closing text of the download, the
// connection's failure and what to do, or where an interrupt stopped it. Empty
// when the messages already said it all (an image that failed its check).
std::string UpgradeEndText(const UpgradeOutcome& outcome, const UpgradeSettings& settings);

// The same for an identification: empty when it succeeded.
std::string IdentifyEndText(const UpgradeOutcome& outcome);

// The exit status of a command that drove this one port.
int ExitStatusFor(const UpgradeOutcome& outcome);

}  // namespace halvane::cli
