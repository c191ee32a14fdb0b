// halvane-cli package verify / package create: release packages checked as an
// upgrade would check them, and made by the release engineer.
#include <CLI/CLI.hpp>

#include <array>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli_settings.h"
#include "cli/commands.h"
#include "cli/json_events.h"
#include "cli/package_event.h"
#include "package/package.h"
#include "package/package_writer.h"

namespace halvane::cli {
namespace {

struct VerifyOptions {
    std::string package;
    std::optional<std::string> ini;
    bool json = false;
};

// Expects a package that loaded without refusal. The manifest's text goes through SafeText before
// it reaches the terminal.
void PrintPackage(const LoadedPackage& package) {
    const Manifest& m = package.manifest;
    std::cout << "Package: " << SafeText(package.path) << "\nSHA-256: " << package.sha256
              << "\nName: " << SafeText(m.name) << "\nVersion: " << SafeText(m.version)
              << "\nModel: " << SafeText(m.manufacturer) << ' ' << SafeText(m.model) << '\n';
    if (m.minBootloaderVersion)
        std::cout << "Bootloader: " << SafeText(*m.minBootloaderVersion) << " or later\n";
    for (const ManifestImage& image : m.images) {
        // setw holds for the next item only, so just the target word is padded, to 11 columns, and
        // the file names line up: a word of 4 letters gets 7 spaces.
        std::cout << "  " << std::left << std::setw(11) << TargetWord(image.target)
                  << SafeText(image.file) << "  " << image.size << " bytes  sha256 " << image.sha256
                  << '\n';
    }
    if (package.signedBy) {
        std::cout << "Signed by: " << *package.signedBy << " (" << SafeText(package.signedByFile)
                  << ")\n";
    } else {
        std::cout << "Signed by: unsigned\n";
    }
}

// A null events selects plain text: messages on standard error, the package on standard output.
// Otherwise both go out as events. The caller writes the summary, so every return here must give
// the final status.
int Verify(const VerifyOptions& options, JsonEvents* events) {
    const auto say = [events](const std::string& text) {
        if (events != nullptr) {
            events->Message({}, text);
        } else {
            std::cerr << text << '\n';
        }
    };
    UpgradeSettings settings;
    // Must precede the load: the targets on offer and the path the trust is loaded from both come
    // from these settings, so --ini affects the check.
    if (const auto failed = LoadCommandSettings(options.ini, settings, say)) return *failed;
    std::array<bool, kTargetCount> offered{};
    for (std::size_t t = 0; t < offered.size(); ++t) offered[t] = settings.targets[t].Offered();
    const PackageLoad load =
        LoadPackage(options.package, LoadPackageTrust(settings.iniPath), offered);
    // Notices are told before the outcome is looked at, so they appear for a refused package as
    // well as an accepted one.
    for (const std::string& notice : load.notices) say(notice);
    if (!load.package) {
        say(load.refusal);
        return kExitImage;
    }
    if (events != nullptr) {
        events->Whole(PackageEvent(*load.package));
    } else {
        PrintPackage(*load.package);
    }
    return kExitOk;
}

// The problem is tested first, and the line printed on success describes the manifest that was
// made, not the recipe as typed.
int Create(const PackageRecipe& recipe) {
    const PackageMade made = CreatePackage(recipe);
    if (made.problem) {
        std::cerr << *made.problem << '\n';
        return kExitImage;
    }
    std::cout << "Written " << SafeText(recipe.output) << ": " << SafeText(made.manifest.name)
              << ' ' << SafeText(made.manifest.version) << " for "
              << SafeText(made.manifest.manufacturer) << ' ' << SafeText(made.manifest.model)
              << ", " << made.manifest.images.size()
              << (made.manifest.images.size() == 1 ? " image, " : " images, ")
              << (made.signedBy ? "signed by " + *made.signedBy : std::string("unsigned")) << ".\n";
    return kExitOk;
}

}  // namespace

// Both option sets are shared pointers held by their callbacks, since the parser writes into them
// after this function has returned.
void AddPackageCommand(CLI::App& app, int& status) {
    CLI::App* package = app.add_subcommand("package", "Check or make release packages (.hvpkg)");
    package->require_subcommand(1);

    auto verify = std::make_shared<VerifyOptions>();
    CLI::App* check = package->add_subcommand(
        "verify", "Check a package as an upgrade would, before any port is opened");
    check->add_option("package", verify->package, "The package file (.hvpkg)")->required();
    check->add_option("--ini", verify->ini,
                      "Settings file to load instead (relative to the current folder; .ini)");
    check->add_flag("--json", verify->json,
                    "Print JSON lines for programs: the package event, messages, the summary");
    check->callback([verify, &status] {
        if (!verify->json) {
            status = Verify(*verify, nullptr);
            return;
        }
        JsonEvents events(std::cout, std::cerr);
        // The summary comes after Verify returns, whatever the result, so a reader of the JSON
        // lines gets the status at the end even when the settings could not be loaded.
        status = Verify(*verify, &events);
        events.Summary(status);
    });

    auto recipe = std::make_shared<PackageRecipe>();
    CLI::App* create = package->add_subcommand(
        "create", "Make a package of checked images, its manifest and, with --key, its signature");
    create->add_option("output", recipe->output, "The package file to write (.hvpkg)")->required();
    create->add_option("--manufacturer", recipe->manufacturer, "The instrument's manufacturer")
        ->required();
    create->add_option("--model", recipe->model, "The instrument's model, e.g. QZ305")->required();
    create->add_option("--name", recipe->name, "The release's name")->required();
    create->add_option("--version", recipe->version, "The release's version")->required();
    create->add_option("--min-bootloader", recipe->minBootloaderVersion,
                       "The oldest bootloader the release works with, e.g. 2.00");
    // One option for each target, with its name and help from the target table. The target's
    // number is also its index in the recipe's images, so the two must keep the same order. None
    // is marked required, so leaving an image out is not a usage error at parsing.
    for (int t = 0; t < kTargetCount; ++t) {
        create->add_option(Target(t).option, recipe->images[static_cast<std::size_t>(t)],
                           Target(t).optionHelp);
    }
    // Optional: Create reports a package made without a signature as unsigned.
    create->add_option("--key", recipe->privateKey,
                       "Sign with this P-256 private key (PEM, without a passphrase)");
    create->callback([recipe, &status] { status = Create(*recipe); });
}

}  // namespace halvane::cli
