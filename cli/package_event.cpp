/*
 * Flattens a loaded package into one JSON object: the file, its hash, the manifest's fields and
 * the signing key, with null for an optional value that is not set.
 */
#include "cli/package_event.h"

namespace halvane::cli {

Json PackageEvent(const LoadedPackage& package) {
    // A reference suffices, as the package outlives the call.
    const Manifest& m = package.manifest;
    // The images as the manifest lists them.
    Json images = Json::parse(ManifestText(m))["images"];
    return {{"event", "package"},
            {"file", SafeText(package.path)},
            {"sha256", package.sha256},
            {"name", m.name},
            {"version", m.version},
            {"manufacturer", m.manufacturer},
            {"model", m.model},
            {"minBootloaderVersion",
             m.minBootloaderVersion ? Json(*m.minBootloaderVersion) : Json(nullptr)},
            {"images", std::move(images)},
            {"key", package.signedBy ? Json(*package.signedBy) : Json(nullptr)}};
}

}  // namespace halvane::cli
