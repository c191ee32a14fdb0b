/*
 * Supplies the default output for presenters that do not override it: messages go to standard
 * error, results to standard output.
 */
#include "cli/presenter.h"

#include <iostream>

#include "cli/json_events.h"
#include "package/package_images.h"

namespace halvane::cli {

void Presenter::Say(const std::string& text) {
    std::cerr << text << '\n';
}

void Presenter::ImagesRefused(const std::vector<std::string>&, const std::string& problem) {
    // Goes through the virtual Say, so a presenter that overrides only Say receives this too.
    Say(problem);
}

void Presenter::PackageLoaded(const LoadedPackage& package) {
    std::cout << SafeText(PackageLine(package)) << '\n';
}

void Presenter::FileChecked(std::size_t, const std::string& file,
                            const std::optional<ImageProblem>& problem) {
    if (!problem) std::cout << file << ": ok\n";
}

}  // namespace halvane::cli
