// A release package made ready for an upgrade: checked once before any port
// is opened, its images sent from private copies of the checked bytes. What
// every front end that upgrades from a package calls.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "package/package.h"
#include "protocol/upgrade_request.h"
#include "settings/upgrade_settings.h"

namespace halvane {

struct PackageImages {
    LoadedPackage package;
    // The files the request sends from; kept until the download has ended.
    std::vector<std::unique_ptr<PrivateCopy>> copies;
};

struct PackageImagesLoad {
    std::optional<PackageImages> images;  // nothing: refused
    std::string refusal;                  // names the package, what is wrong and what to do
    std::vector<std::string> notices;     // said also when it is accepted
};

// Loads the package at `path` under the trust and the targets of `settings`
// and points `request` at its images: the files to send, the targets, and the
// check of the identified instrument against the manifest. A refused package
// leaves `request` as it was.
PackageImagesLoad LoadPackageImages(const std::string& path, const UpgradeSettings& settings,
                                    UpgradeRequest& request);

// Which release it is, for people: "Package: NAME VERSION, signed by KEY" or
// ", unsigned". The texts are the manifest's, as read.
std::string PackageLine(const LoadedPackage& package);

}  // namespace halvane
