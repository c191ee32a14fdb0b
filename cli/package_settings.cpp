/*
 * Writes the trust settings as an INI section, then adds what loading the keys folder gave as
 * lines that start with a semicolon, so that they read as INI comments.
 */
#include "cli/package_settings.h"

#include "cli/json_events.h"
#include "package/trust.h"

namespace halvane::cli {

std::string PackageSettingsText(const std::string& iniPath) {
    const PackageTrust trust = LoadPackageTrust(iniPath);
    // An empty setting is shown as keys; the folder searched below comes from trust.keysFolder.
    std::string text = "[Package]\nTrustedKeys=" +
                       SafeText(trust.keysSetting.empty() ? "keys" : trust.keysSetting) +
                       "\nRequireSigned=" + (trust.requireSigned ? "1" : "0") + "\n";
    const std::string folder = SafeText(trust.keysFolder);
    const TrustedKeys keys = LoadTrustedKeys(trust.keysFolder);
    if (keys.keys.empty()) text += "; no trusted keys in " + folder + "\n";
    for (const TrustedKey& key : keys.keys)
        text += "; trusted key " + key.fingerprint + " " + folder + "/" + SafeText(key.file) + "\n";
    for (const std::string& problem : keys.problems)
        text += "; not used: " + folder + "/" + SafeText(problem) + "\n";
    return text;
}

}  // namespace halvane::cli
