// manifest.json of a release package: what the package is, for which
// instrument, and each target's image with its size and SHA-256.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane {

// The manifest formats this program reads.
inline constexpr int kManifestFormat = 1;

// The largest image a package may hold, and the largest manifest and signature:
// checked against the archive's declared sizes before anything is read.
inline constexpr std::uint64_t kMaxPackageImage = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxManifest = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxSignature = 4096;

inline constexpr char kManifestName[] = "manifest.json";
inline constexpr char kSignatureName[] = "manifest.sig";

struct ManifestImage {
    int target = 0;  // TargetIndex
    std::string file;
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
};

struct Manifest {
    int format = kManifestFormat;
    std::string name;
    std::string version;
    std::string manufacturer;
    std::string model;
    std::optional<std::string> minBootloaderVersion;
    std::vector<ManifestImage> images;  // in target order
};

struct ManifestParse {
    std::optional<Manifest> manifest;
    std::string problem;  // why it was refused, when it was
};

// Reads manifest.json. Unknown keys are ignored; a format above
// kManifestFormat, a target given twice, a file name that is not flat, a size
// above kMaxPackageImage or a hash that is not 64 hex digits is refused.
ManifestParse ParseManifest(std::string_view text);

// The manifest as written into a package: UTF-8 JSON, keys in the order above.
std::string ManifestText(const Manifest& manifest);

// The target's word in manifests ("boot", "main", "int-sensor", "ext-sensor"):
// its command-line option without the dashes.
std::string_view TargetWord(int target);

// Why a name for a file in the package is not a flat name of its own (empty,
// "." or "..", a folder, a drive letter, a control character); nothing when it is.
std::optional<std::string> FlatNameProblem(std::string_view name);

}  // namespace halvane
