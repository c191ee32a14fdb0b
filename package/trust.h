// Which package signatures this bench trusts, from the settings file:
// [Package] TrustedKeys=DIR, a folder of *.pem public keys (relative to the
// settings file's folder; by default "keys" beside it), and
// [Package] RequireSigned=0|1 (default 0; any value but 0 requires signing).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvane {

struct PackageTrust {
    std::string iniPath;         // the settings file it was read from
    std::string keysSetting;     // TrustedKeys as written; empty when not set
    std::string keysFolder;      // the folder it names
    std::string requireSetting;  // RequireSigned as written; empty when not set
    bool requireSigned = false;
};

PackageTrust LoadPackageTrust(const std::string& iniPath);

// Where signing is required, image files that come in no package are refused
// too: why, naming the settings file and what to do; nothing where they are taken.
std::optional<std::string> LooseImagesRefused(const PackageTrust& trust);

struct TrustedKey {
    std::string file;  // the .pem file's name in the folder
    std::string publicKeyDer;
    std::string fingerprint;
};

struct TrustedKeys {
    std::vector<TrustedKey> keys;       // by file name
    std::vector<std::string> problems;  // a .pem that is no usable key, and why
};

// The P-256 public keys of the folder's *.pem files (the ending in any case).
// A missing folder holds no keys.
TrustedKeys LoadTrustedKeys(const std::string& folder);

}  // namespace halvane
