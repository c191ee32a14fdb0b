// The history record of an upgrade, as its user saw it end: the window and the
// command line keep the same record of the same outcome.
#pragma once

#include <array>
#include <optional>
#include <stop_token>
#include <string>

#include "history/history.h"
#include "package/package.h"
#include "protocol/upgrade_engine.h"
#include "settings/upgrade_settings.h"

namespace halvane {

// The release package an upgrade sends from, as its record names it.
struct UpgradePackage {
    HistoryPackage package;
    std::array<std::string, kTargetCount> files;  // each target's file in the package
};
UpgradePackage UpgradePackageOf(const LoadedPackage& loaded);

// Appends the record of an upgrade; the warning to show when it could not be
// written. The upgrade's result stands either way. `shownResult`: the result a
// front end showed as the download's end where the engine had none to give
// (its thread did not start). `package`: the package the images came from;
// the record names it and its files rather than the copies sent from.
// `station`: the station run and cycle that made it.
std::optional<std::string> RecordUpgradeOutcome(
    const UpgradeOutcome& outcome, const UpgradeSettings& settings,
    std::optional<int> shownResult = std::nullopt,
    const std::optional<UpgradePackage>& package = std::nullopt,
    const std::optional<HistoryStation>& station = std::nullopt);

// Once the upgrades of a run are recorded: sends the shared history database
// (when one is set) every record it lacks, this run's and any left from
// before, in one connection for all of them, within [History] SendDeadline and
// until `stop` is requested. The one warning to show when some are left for
// later; the upgrades' results stand.
std::optional<std::string> SendUpgradeHistory(const UpgradeSettings& settings,
                                              std::stop_token stop = {});

}  // namespace halvane
