// A release package (*.hvpkg): a zip archive of manifest.json, an optional
// manifest.sig and the images the manifest names. Everything is checked in
// memory before any port is opened, and the bytes checked are the bytes kept
// for sending.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "package/manifest.h"
#include "package/private_files.h"
#include "package/trust.h"
#include "protocol/entry.h"
#include "protocol/result.h"
#include "protocol/targets.h"

namespace halvane {

// The largest package file read: four images at their largest and the rest.
inline constexpr std::uint64_t kMaxPackageFile = kTargetCount * kMaxPackageImage + (4u << 20);

struct PackageImage {
    int target = 0;  // TargetIndex
    std::string file;
    std::string bytes;  // as checked: size, SHA-256 and the S-record check
    std::string sha256;
};

struct LoadedPackage {
    std::string path;
    std::string sha256;  // of the package file as read
    Manifest manifest;
    std::optional<std::string> signedBy;  // the fingerprint of the key that verified it
    std::string signedByFile;             // that key's .pem file
    std::vector<PackageImage> images;     // in target order
};

struct PackageLoad {
    std::optional<LoadedPackage> package;  // nothing: refused
    // The refusal: names the package, the file or key concerned, and what to do.
    std::string refusal;
    // Said also when it is accepted: an unsigned package, a .pem that is no key.
    std::vector<std::string> notices;
};

// Reads and checks the package at `path`: the archive opens, the manifest
// parses, the signature and trust hold, every named file is there with its size
// and SHA-256, no name leaves the package, every image passes the S-record
// check, and every target is one that `offered` (by TargetIndex) allows.
PackageLoad LoadPackage(const std::string& path, const PackageTrust& trust,
                        const std::array<bool, kTargetCount>& offered);

// After identification, before any erase: the instrument is the package's
// manufacturer and model, and its bootloader is at least the manifest's
// minBootloaderVersion. Why not, naming both sides; nothing when it fits.
// A download refused so ends with PROTO_PACKAGE_MISMATCH.
std::optional<std::string> PackageMismatch(const Manifest& manifest, const InstrumentInfo& info);

// The image of `target` written to a private file, for a download that sends
// from a file; the caller checks it again as it opens it.
std::unique_ptr<PrivateCopy> ImageForSending(const PackageImage& image, std::string& problem);

}  // namespace halvane
