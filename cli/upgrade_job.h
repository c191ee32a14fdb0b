// What an upgrade and a station share: the images sent, from the command's
// options (the target options and the settings, or a release package), and
// the sending of the plant database at the end.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/engine_runner.h"
#include "cli/presenter.h"
#include "package/package.h"
#include "package/package_images.h"
#include "package/private_files.h"
#include "protocol/upgrade_request.h"
#include "settings/upgrade_settings.h"

namespace CLI {
class App;
}  // namespace CLI

namespace halvane::cli {

inline constexpr char kJsonHelp[] =
    "Print only JSON lines on standard output, one event each; messages also go to "
    "standard error";

// The options that name the images and their settings: --ini, the target
// options (by TargetIndex) and --package.
void AddImageOptions(CLI::App& command, std::optional<std::string>& ini,
                     std::array<std::optional<std::string>, kTargetCount>& files,
                     std::optional<std::string>& package);

// A request with the settings' limits and nothing to send yet.
UpgradeRequest RequestFor(const UpgradeSettings& settings);

// --package names the images: a target option beside it is a usage error,
// said on `out`. Its exit status, else nothing.
std::optional<int> TargetsBesidePackage(
    const std::array<std::optional<std::string>, kTargetCount>& files, Presenter& out);

// The target options (`files`, by TargetIndex) name exactly what to download;
// without them the settings' checked targets do. Sets the request's targets
// and files, and each named file as the target's in `settings`. The exit
// status when they cannot be used, said on `out`.
std::optional<int> SelectImages(const std::array<std::optional<std::string>, kTargetCount>& files,
                                UpgradeSettings& settings, UpgradeRequest& request, Presenter& out);

// Loads the release package at `path` into the job's request and package,
// checked once before any port is opened; `kept` holds the copies of the
// checked bytes sent from, until the engines end. Its notices, or why it is
// refused, are said on `out`; then the exit status.
std::optional<int> LoadPackageInto(const std::string& path, const UpgradeSettings& settings,
                                   RunJob& job, std::optional<PackageImages>& kept, Presenter& out);

// Sends the shared history database what it lacks, as a run's end does; an
// interrupt meanwhile ends the sending, and a warning is said on `out`.
void SendHistoryAtEnd(const UpgradeSettings& settings, Presenter& out);

}  // namespace halvane::cli
