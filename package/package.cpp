/*
 * Loads a release package from disk, decides whether to accept it, and later matches it to an
 * instrument. LoadPackage reads the file once and hands the bytes to CheckPackage, which goes
 * through the archive, its names, the manifest, the signature and then the images, stopping at the
 * first stage that refuses. The checking functions return a refusal text or nothing, and fill the
 * LoadedPackage as they go. Trust runs in a chain: the signature covers the manifest's bytes, and
 * the manifest's SHA-256 values cover the images.
 */
#include "package/package.h"

#include <future>
#include <system_error>

#include "package/archive.h"
#include "package/file_bytes.h"
#include "package/shown_text.h"
#include "package/signature.h"
#include "package/versions.h"
#include "platform/sha256.h"
#include "protocol/image_check.h"

namespace halvane {
namespace {

// Text taken from a package goes through ShownPackageText before it enters a message, since the
// package's maker chose it.
std::string Quoted(std::string_view text) {
    return "\"" + ShownPackageText(text) + "\"";
}

std::string ImageName(const ManifestImage& image) {
    return Quoted(image.file) + " (the " + std::string(TargetWord(image.target)) + " image)";
}

constexpr char kAskAgain[] = "ask the release engineer for the package again";

// The signature and trust; a refusal, else nothing (with `signedBy` set when signed).
std::optional<std::string> CheckSignature(const std::string& shown, const PackageArchive& archive,
                                          const std::string& manifestBytes,
                                          const PackageTrust& trust, LoadedPackage& package,
                                          std::vector<std::string>& notices) {
    const std::string ini = ShownPackageText(trust.iniPath);
    const PackageArchive::Entry sig = archive.Read(kSignatureName, kMaxSignature);
    // Only a missing signature may be accepted, and only when the settings do not require one. A
    // signature that is there but unreadable or wrong is refused below whatever requireSigned
    // says.
    if (sig.status == PackageArchive::Status::Missing) {
        if (trust.requireSigned) {
            return shown + " is not signed, and " + ini +
                   " requires signed packages ([Package] RequireSigned=" + trust.requireSetting +
                   "): ask the release engineer for a signed package.";
        }
        notices.push_back(shown + " is not signed: it is accepted because " + ini +
                          " does not require signing ([Package] RequireSigned).");
        // signedBy stays empty here, which is how a caller tells an accepted unsigned package from
        // a signed one.
        return std::nullopt;
    }
    if (sig.status != PackageArchive::Status::Ok) {
        return shown + ": " + kSignatureName + " cannot be read (" +
               (sig.status == PackageArchive::Status::TooLarge ? "it is too large for a signature"
                                                               : ShownPackageText(sig.problem)) +
               "): " + kAskAgain + ".";
    }
    const TrustedKeys keys = LoadTrustedKeys(trust.keysFolder);
    // An unusable key file is a notice and not a refusal, because another key in the folder may
    // still verify the package.
    for (const std::string& problem : keys.problems) {
        notices.push_back("Trusted key " + ShownPackageText(trust.keysFolder) + "/" + problem +
                          "; it is not used.");
    }
    const std::string folder = ShownPackageText(trust.keysFolder);
    // Told apart from a failed check, because the cure differs: here a key has to be installed,
    // and the package may be in order.
    if (keys.keys.empty()) {
        return shown + " is signed, but no trusted key is in " + folder +
               " ([Package] TrustedKeys of " + ini +
               "): put the release's public key (a .pem file) there.";
    }
    // One matching key is enough, and the first that verifies is recorded. The check runs over the
    // manifest's bytes exactly as stored; text rebuilt from the parsed manifest could differ in
    // spacing or key order and would fail.
    for (const TrustedKey& key : keys.keys) {
        if (VerifySignature(key.publicKeyDer, manifestBytes, sig.bytes)) {
            package.signedBy = key.fingerprint;
            package.signedByFile = key.file;
            return std::nullopt;
        }
    }
    // Lists the keys that were tried, so that the reader can compare them with the fingerprint of
    // the release's key.
    std::string fingerprints;
    for (const TrustedKey& key : keys.keys)
        fingerprints += (fingerprints.empty() ? "" : ", ") + key.fingerprint;
    return shown + ": its " + kSignatureName + " is not a signature of its " + kManifestName +
           " by any trusted key in " + folder + " (" + fingerprints +
           "): the manifest was changed after signing, or the package was signed with a key "
           "this bench does not trust. Put the release's public key in " +
           folder + ", or " + kAskAgain + ".";
}

// One image read from the archive: present, within its limit, of its size.
std::optional<std::string> ReadImage(const std::string& shown, const PackageArchive& archive,
                                     const ManifestImage& image, std::string& bytes) {
    const std::string name = ImageName(image);
    // The limit is the general one for images, not the manifest's size, so an entry that is merely
    // of the wrong size is reported below with both numbers.
    PackageArchive::Entry entry = archive.Read(image.file, kMaxPackageImage);
    switch (entry.status) {
        case PackageArchive::Status::Ok:
            break;
        case PackageArchive::Status::Missing:
            return shown + " does not hold " + name + ", which its manifest names: " + kAskAgain +
                   ".";
        case PackageArchive::Status::TooLarge:
            return shown + ": " + name + " declares " + std::to_string(entry.declaredSize) +
                   " bytes, more than the " + std::to_string(kMaxPackageImage >> 20) +
                   " MiB an image may have: " + kAskAgain + ".";
        case PackageArchive::Status::Damaged:
            return shown + ": " + name + " cannot be read from the archive (" +
                   ShownPackageText(entry.problem) + "): the package is damaged; " + kAskAgain +
                   ".";
    }
    // Read has already matched the bytes to the archive's declared size; this matches them to the
    // manifest's, which is a separate statement.
    if (entry.bytes.size() != image.size) {
        return shown + ": " + name + " has " + std::to_string(entry.bytes.size()) +
               " bytes, but the manifest says " + std::to_string(image.size) +
               ": the package is damaged; " + kAskAgain + ".";
    }
    // `bytes` is set only on success, so after a refusal the caller's string is as it was.
    bytes = std::move(entry.bytes);
    return std::nullopt;
}

// One image read: its SHA-256, the S-record check, its target offered.
std::optional<std::string> CheckImage(const std::string& shown, const ManifestImage& image,
                                      const PackageTrust& trust,
                                      const std::array<bool, kTargetCount>& offered,
                                      PackageImage& out) {
    // Runs on a worker thread, several at a time, so it writes only to its own `out` and only
    // reads what it shares with the others.
    const std::string name = ImageName(image);
    out.sha256 = Sha256Hex(out.bytes);
    // A plain text comparison works because Sha256Field has folded the manifest's digits to lower
    // case.
    if (out.sha256 != image.sha256) {
        return shown + ": the SHA-256 of " + name + " is " + out.sha256 +
               ", but the manifest says " + image.sha256 +
               ": the file was changed or damaged on the way; " + kAskAgain + ".";
    }
    if (const auto problem = CheckImageData(out.bytes)) {
        // A problem whose line is 0 or less belongs to no single line, so the line number is left
        // out.
        return shown + ": " + name + " is not a valid S-record image (" +
               (problem->line > 0 ? "line " + std::to_string(problem->line) + ": " : "") +
               problem->reason + "): ask the release engineer for a corrected package.";
    }
    // Asked last, so the advice to enable a target is given only for an image that has passed the
    // hash and S-record checks.
    if (!offered[static_cast<std::size_t>(image.target)]) {
        // Settings count targets from 1 and the index from 0: index 2 is "target3".
        const std::string n = std::to_string(image.target + 1);
        return shown + " holds " + name + ", a target that " + ShownPackageText(trust.iniPath) +
               " does not offer ([TargetEnabled] target" + n + "=0): set target" + n +
               "=1 there to download it.";
    }
    return std::nullopt;
}

// Every image: read one after the other (the archive is one stream), each
// checked on a thread of its own as soon as it is read. The first refusal in
// target order is told.
std::optional<std::string> CheckImages(const std::string& shown, const PackageArchive& archive,
                                       const PackageTrust& trust,
                                       const std::array<bool, kTargetCount>& offered,
                                       LoadedPackage& package) {
    // The results are sized once before any thread starts. Growing the vector later would move its
    // elements while threads hold references into it; as it is, each thread works on its own
    // element.
    const std::vector<ManifestImage>& images = package.manifest.images;
    package.images.resize(images.size());
    std::vector<std::future<std::optional<std::string>>> checks;
    std::optional<std::string> unread;
    for (std::size_t i = 0; i < images.size(); ++i) {
        PackageImage& out = package.images[i];
        out.target = images[i].target;
        out.file = images[i].file;
        unread = ReadImage(shown, archive, images[i], out.bytes);
        // Stops reading but does not return yet: the images before this one are still being
        // checked, and a refusal among them comes first.
        if (unread) break;
        // `i` is captured by value because the loop changes it while the thread runs. The rest is
        // captured by reference, and stays valid because each future is waited for before this
        // function ends.
        const auto check = [&, i] {
            return CheckImage(shown, images[i], trust, offered, package.images[i]);
        };
        try {
            checks.push_back(std::async(std::launch::async, check));
        } catch (const std::system_error&) {
            // A deferred check runs inside get() on this thread, so the result is the same and
            // only slower.
            checks.push_back(std::async(std::launch::deferred, check));  // no thread to be had
        }
    }
    std::optional<std::string> refused;
    // Each future is collected even after a refusal, and in target order, so the outcome does not
    // depend on which thread finishes first.
    for (auto& check : checks) {
        auto problem = check.get();
        if (!refused) refused = std::move(problem);
    }
    // With boot and main read and int-sensor unreadable, a wrong hash in main is told before the
    // unreadable int-sensor, because main comes earlier in target order.
    if (refused) return refused;
    return unread;
}

std::optional<std::string> CheckPackage(const std::string& shown, const std::string& bytes,
                                        const PackageTrust& trust,
                                        const std::array<bool, kTargetCount>& offered,
                                        LoadedPackage& package, std::vector<std::string>& notices) {
    std::string problem;
    // The archive reads from `bytes` in place, so the string must stay unchanged until this
    // function returns.
    const auto archive = PackageArchive::Open(bytes, problem);
    if (!archive) {
        return shown + " is not a release package (a zip archive): " + ShownPackageText(problem) +
               ". Check the file name, or " + kAskAgain + ".";
    }
    // Checks every name in the archive, including files the manifest does not mention, before any
    // entry is read.
    for (const std::string& name : archive->Names()) {
        if (const auto bad = FlatNameProblem(name)) {
            return shown + " holds the file " + Quoted(name) + ", whose name " + *bad +
                   ": a package holds flat names only, and this one is refused; " + kAskAgain + ".";
        }
    }
    const PackageArchive::Entry manifest = archive->Read(kManifestName, kMaxManifest);
    if (manifest.status != PackageArchive::Status::Ok) {
        return shown + (manifest.status == PackageArchive::Status::Missing
                            ? " holds no " + std::string(kManifestName) +
                                  ": it is not a release package. Check the file name."
                            : ": its " + std::string(kManifestName) + " cannot be read (" +
                                  (manifest.status == PackageArchive::Status::TooLarge
                                       ? std::string("it is too large")
                                       : ShownPackageText(manifest.problem)) +
                                  "): " + kAskAgain + ".");
    }
    ManifestParse parsed = ParseManifest(manifest.bytes);
    if (!parsed.manifest) {
        // The advice depends on the words "newer Halvane" in ParseManifest's problem; asking for
        // the package again would not help with a format this program cannot read.
        return shown + ": its " + kManifestName + " cannot be used: " + parsed.problem + ". " +
               (parsed.problem.find("newer Halvane") != std::string::npos
                    ? "Install a newer Halvane to use this package."
                    : "Ask the release engineer for the package again.");
    }
    package.manifest = std::move(*parsed.manifest);
    // Comes before the images, so that no image is read or parsed for a package whose signature is
    // refused. It passes the raw manifest bytes, which are what was signed.
    if (auto refused = CheckSignature(shown, *archive, manifest.bytes, trust, package, notices)) {
        return refused;
    }
    return CheckImages(shown, *archive, trust, offered, package);
}

}  // namespace

// Ends with either a package or a refusal text. Notices may be present in both cases, because
// CheckPackage writes them straight into the result.
PackageLoad LoadPackage(const std::string& path, const PackageTrust& trust,
                        const std::array<bool, kTargetCount>& offered) {
    PackageLoad out;
    const std::string shown = "The package " + ShownPackageText(path);
    const FileBytes file = ReadFileBytes(path, kMaxPackageFile);
    if (!file.bytes) {
        out.refusal = shown + " " + file.problem + ". Check the file name.";
        return out;
    }
    // Filled step by step and moved into the result only after all checks have passed, so a caller
    // cannot receive a half-checked package.
    LoadedPackage package;
    package.path = path;
    package.sha256 = Sha256Hex(*file.bytes);
    if (auto refused = CheckPackage(shown, *file.bytes, trust, offered, package, out.notices)) {
        out.refusal = std::move(*refused);
        return out;
    }
    out.package = std::move(package);
    return out;
}

// Compares maker and model first, since a bootloader version means something only for the right
// instrument. Both must match exactly, including case and spaces.
std::optional<std::string> PackageMismatch(const Manifest& manifest, const InstrumentInfo& info) {
    const std::string release = " (this one is \"" + ShownPackageText(manifest.name) + "\" " +
                                ShownPackageText(manifest.version) + ")";
    if (info.manufacturer != manifest.manufacturer || info.model != manifest.model) {
        // When the makers agree only the models are named; when they differ both sides are given
        // with maker and model, so that the two names in the message are not alike.
        const bool sameMaker = info.manufacturer == manifest.manufacturer;
        const std::string wanted = sameMaker ? ShownPackageText(manifest.model)
                                             : ShownPackageText(manifest.manufacturer) + " " +
                                                   ShownPackageText(manifest.model);
        const std::string found = sameMaker ? info.model : info.manufacturer + " " + info.model;
        return "This package is for " + wanted + "; the instrument is a " + found +
               ". Use a package made for the " + found + release + ".";
    }
    if (!manifest.minBootloaderVersion) return std::nullopt;
    const std::string needed = ShownPackageText(*manifest.minBootloaderVersion);
    // There is no order when the versions cannot be compared. The message points to the
    // instrument, because ParseManifest accepts only a minimum that VersionNumbers can read.
    const auto order = CompareVersions(info.bootloaderVersion, *manifest.minBootloaderVersion);
    if (!order) {
        return "This package needs bootloader " + needed +
               " or later; the instrument's bootloader version \"" + info.bootloaderVersion +
               "\" cannot be read as a version. Check the instrument" + release + ".";
    }
    // Negative means that the instrument's version is the older one; an equal version fits.
    if (*order < 0) {
        return "This package needs bootloader " + needed + " or later; the instrument has " +
               info.bootloaderVersion + ". Upgrade its bootloader first" + release + ".";
    }
    return std::nullopt;
}

// Writes out the bytes kept in memory since the checks, and does not go back to the package file,
// which may have changed on disk in the meantime.
std::unique_ptr<PrivateCopy> ImageForSending(const PackageImage& image, std::string& problem) {
    return PrivateCopy::Create(image.bytes, image.file, problem);
}

}  // namespace halvane
