// Making a release package: the images checked, the manifest written and
// signed, all put into a zip archive that replaces the output file whole.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "package/manifest.h"
#include "protocol/targets.h"

namespace halvane {

struct PackageRecipe {
    std::string output;
    std::string manufacturer;
    std::string model;
    std::string name;
    std::string version;
    std::optional<std::string> minBootloaderVersion;
    std::array<std::optional<std::string>, kTargetCount> images;  // paths, by TargetIndex
    std::optional<std::string> privateKey;                        // a PEM file
};

struct PackageMade {
    std::optional<std::string> problem;  // names the file concerned and what to do
    Manifest manifest;
    std::optional<std::string> signedBy;  // the signing key's fingerprint
};

PackageMade CreatePackage(const PackageRecipe& recipe);

}  // namespace halvane
