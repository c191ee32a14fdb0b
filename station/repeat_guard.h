// The repeat guard: whether an instrument already holds the images a station
// would send, by its history. A unit found there is ALREADY DONE: nothing is
// erased and nothing recorded.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/history_db.h"
#include "protocol/upgrade_engine.h"

namespace halvane {

// The images of a unit as its records name them: each target with the SHA-256
// of its image, and the package they came from, if any.
struct GuardImages {
    std::vector<HistoryTarget> targets;  // `target` and `sha256` are compared
    std::optional<std::string> packageSha256;
};

// The images of an engine's outcome once its images were checked.
GuardImages GuardImagesOf(const UpgradeOutcome& outcome,
                          const std::optional<HistoryPackage>& package);

// Whether `record` is a successful upgrade of `serialNumber` with these
// images: the same package, or the same targets with the same SHA-256s.
bool UpgradedWith(const HistoryRecord& record, const std::string& serialNumber,
                  const GuardImages& images);

struct GuardAnswer {
    bool alreadyDone = false;
    // Why the plant database did not help decide, worded for the user.
    std::optional<std::string> notice;
};

// Looks in the history file at `historyPath`, then, when that has no such
// upgrade, in `database` when one is usable, waiting for it until `deadline`
// at most: a database that is slow or refuses leaves the file alone to decide.
GuardAnswer AlreadyUpgraded(const std::string& serialNumber, const GuardImages& images,
                            const std::string& historyPath, const HistoryDatabase& database,
                            std::chrono::milliseconds deadline);

}  // namespace halvane
