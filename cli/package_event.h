// The package event of --json: which release package is checked or sent from.
#pragma once

#include "cli/json_events.h"
#include "package/package.h"

namespace halvane::cli {

// The file, its SHA-256, the manifest's name, version, instrument and images,
// and the key that verified it (null: unsigned).
Json PackageEvent(const LoadedPackage& package);

}  // namespace halvane::cli
