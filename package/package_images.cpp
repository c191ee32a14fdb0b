/*
 * Loads a package under the user's settings and prepares what an upgrade needs: a private copy of
 * each image on the disk and a request pointing at those copies. LoadPackage decides on
 * acceptance; ImageForSending then makes the copies one by one. The request holds only paths, so
 * the returned PackageImages must outlive the sending, as its copies own the files.
 */
#include "package/package_images.h"

#include <array>

#include "serial/system_text.h"

namespace halvane {

PackageImagesLoad LoadPackageImages(const std::string& path, const UpgradeSettings& settings,
                                    UpgradeRequest& request) {
    std::array<bool, kTargetCount> offered{};
    for (std::size_t t = 0; t < offered.size(); ++t) offered[t] = settings.targets[t].Offered();
    PackageLoad load = LoadPackage(path, LoadPackageTrust(settings.iniPath), offered);
    PackageImagesLoad out{.images = std::nullopt,
                          .refusal = std::move(load.refusal),
                          .notices = std::move(load.notices)};
    if (!load.package) return out;

    PackageImages images{.package = std::move(*load.package), .copies = {}};
    std::array<std::string, kTargetCount> fileNames{};
    std::uint32_t mask = 0;
    for (const PackageImage& image : images.package.images) {
        // A failure here returns early and destroys `images`, which removes the copies already
        // made.
        std::string problem;
        auto copy = ImageForSending(image, problem);
        if (copy == nullptr) {
            out.refusal = "The package " + ShownSystemText(path, 1024) + ": " +
                          ShownSystemText(image.file) +
                          " cannot be made ready to send: " + problem + ". Nothing was sent.";
            return out;
        }
        fileNames[static_cast<std::size_t>(image.target)] = copy->Path();
        // One bit per target: images for targets 0 and 2 give 1 | 4 = 5.
        mask |= 1u << image.target;
        images.copies.push_back(std::move(copy));
    }
    request.fileNames = fileNames;
    request.targetMask = mask;
    // The manifest is captured by value because `images` is moved from just below and the check
    // runs later.
    request.mustFit = [manifest = images.package.manifest](const InstrumentInfo& info) {
        return PackageMismatch(manifest, info);
    };
    out.images = std::move(images);
    return out;
}

std::string PackageLine(const LoadedPackage& package) {
    return "Package: " + package.manifest.name + " " + package.manifest.version + ", " +
           (package.signedBy ? "signed by " + *package.signedBy : std::string("unsigned"));
}

}  // namespace halvane
