/*
 * Works out the package signing policy of a settings file and gathers the public keys that count
 * as trusted. LoadPackageTrust turns the two settings into a PackageTrust; its keysFolder is in
 * the form that LoadTrustedKeys takes, and LooseImagesRefused words a refusal from the same
 * struct. Folder names go through UTF-8 helpers on the way to and from std::filesystem.
 */
#include "package/trust.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "package/file_bytes.h"
#include "package/signature.h"
#include "serial/system_text.h"
#include "settings/profile_file.h"
#include "settings/settings_location.h"

namespace halvane {
namespace {

// Strips spaces and tabs only: "  keys " has its first kept character at 2 and its last at 5, so 4
// characters are taken. Blank text gives an empty string, which the callers treat as not set.
std::string Trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Accepts a leading slash of either kind or a drive prefix such as "C:", whichever platform it
// runs on.
bool IsAbsolute(const std::string& path) {
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
           (path.size() >= 2 && path[1] == ':');
}

// Paths are UTF-8 on every platform.
std::filesystem::path PathOf(const std::string& text) {
    // The u8string makes the path constructor read the bytes as UTF-8; a plain std::string would
    // be taken in the native narrow encoding, which on Windows need not be UTF-8.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string TextOf(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool IsPemName(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A file named just ".pem" has size 4 and is passed over.
    return name.size() > 4 && name.ends_with(".pem");
}

}  // namespace

std::optional<std::string> LooseImagesRefused(const PackageTrust& trust) {
    if (!trust.requireSigned) return std::nullopt;
    return "Image files that come in no release package are refused: " + trust.iniPath +
           " takes signed packages only ([Package] RequireSigned=" + trust.requireSetting +
           "). Upgrade from a signed release package (.hvpkg) instead.";
}

PackageTrust LoadPackageTrust(const std::string& iniPath) {
    PackageTrust trust;
    trust.iniPath = iniPath;
    const auto document = LoadProfile(iniPath);
    const ProfileDocument empty;
    const ProfileDocument& profile = document ? *document : empty;
    trust.keysSetting = Trimmed(profile.Get("Package", "TrustedKeys").value_or(""));
    trust.requireSetting = Trimmed(profile.Get("Package", "RequireSigned").value_or(""));
    // Anything but an exact "0" after trimming switches the requirement on, so "no" and "00" do
    // too.
    trust.requireSigned = !trust.requireSetting.empty() && trust.requireSetting != "0";
    const std::string keys = trust.keysSetting.empty() ? "keys" : trust.keysSetting;
    trust.keysFolder = IsAbsolute(keys) ? keys : SettingsFolderOf(iniPath) + "/" + keys;
    return trust;
}

TrustedKeys LoadTrustedKeys(const std::string& folder) {
    TrustedKeys out;
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overloads report failure without throwing: a folder that cannot be opened
    // ends the loop before its first pass.
    for (std::filesystem::directory_iterator it(PathOf(folder), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = TextOf(it->path().filename());
        if (IsPemName(name)) names.push_back(name);
    }
    // Directory order is unspecified; sorting gives keys and problems the same order on each run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string shown = ShownSystemText(name);
        const FileBytes file = ReadFileBytes(folder + "/" + name, kMaxKeyFileBytes);
        if (!file.bytes) {
            // A file that fails one of the steps is noted with its reason and skipped, so the
            // remaining files still load.
            out.problems.push_back(shown + " " + file.problem);
            continue;
        }
        const auto der = DerFromPem(*file.bytes, "PUBLIC KEY");
        if (!der) {
            out.problems.push_back(shown + " holds no PEM public key (BEGIN PUBLIC KEY)");
            continue;
        }
        if (const auto problem = PublicKeyProblem(*der)) {
            out.problems.push_back(shown + " " + *problem);
            continue;
        }
        out.keys.push_back({name, *der, KeyFingerprint(*der)});
    }
    return out;
}

}  // namespace halvane
