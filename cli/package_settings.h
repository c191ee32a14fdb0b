// The [Package] section as `halvane-cli settings` shows it: the values in use
// and the trusted keys found, by fingerprint.
#pragma once

#include <string>

namespace halvane::cli {

std::string PackageSettingsText(const std::string& iniPath);

}  // namespace halvane::cli
