// Checking a release package of four 4 MiB images, against what checking the
// same images as loose files costs: sha256sum over them plus our S-record
// check of each. Goal: the package at most 1.2 times that.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "bench/srec_image.h"
#include "package/package.h"
#include "package/package_writer.h"
#include "protocol/image_check.h"

namespace {

namespace fs = std::filesystem;

// Data bytes whose S3 file (80 characters a line of 32 bytes) is 4 MiB.
constexpr std::size_t kImageData = (std::size_t{4} << 20) / 80 * 32;

// The input shared by both benchmarks: the loose images, and one package made from those same
// files, so that the two times cover the same contents.
struct Images {
    Images() : folder(fs::temp_directory_path() / ("halvane-bench-" + std::to_string(::getpid()))) {
        fs::create_directories(folder);
        halvane::PackageRecipe recipe;
        recipe.output = (folder / "release.hvpkg").string();
        recipe.manufacturer = "MERIDOXA";
        recipe.model = "QZ305";
        recipe.name = "bench";
        recipe.version = "1.0";
        for (int t = 0; t < halvane::kTargetCount; ++t) {
            const std::string path = (folder / ("image" + std::to_string(t) + ".mot")).string();
            // Each its own bytes: the addresses of one image do not repeat another's.
            halvane::bench::WriteS3Image(path, kImageData + 32 * static_cast<std::size_t>(t));
            files.push_back(path);
            recipe.images[static_cast<std::size_t>(t)] = path;
        }
        // A failure is recorded instead of thrown, so the loose-file benchmark can still run;
        // BM_PackageCheck reports it.
        made = !halvane::CreatePackage(recipe).problem;
        // Both paths lie in the benchmark's own folder, which keeps the user's settings and keys
        // out of the measurement.
        trust.iniPath = (folder / "halvane.ini").string();
        trust.keysFolder = (folder / "keys").string();
    }
    ~Images() { fs::remove_all(folder); }

    // The size of the loose images, not of the package. Both benchmarks report their throughput on
    // this sum, so their rates compare directly.
    long long Bytes() const {
        long long total = 0;
        for (const std::string& file : files) total += static_cast<long long>(fs::file_size(file));
        return total;
    }

    fs::path folder;
    std::vector<std::string> files;
    halvane::PackageTrust trust;
    bool made = false;
};

const Images& TheImages() {
    // Built by the first benchmark that asks, ahead of its timed loop, and reused by the next. Its
    // destructor removes the folder at normal program exit.
    static const Images images;
    return images;
}

void BM_LooseImagesSha256sumAndCheck(benchmark::State& state) {
    const Images& images = TheImages();
    std::string command = "sha256sum";
    // All files go to one sha256sum command, so each iteration pays for starting the shell and the
    // program once. The quotes keep a folder name with spaces in one piece.
    for (const std::string& file : images.files) command += " '" + file + "'";
    command += " >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
        for (const std::string& file : images.files) {
            auto problem = halvane::CheckImageFile(file);
            if (problem) state.SkipWithError(problem->reason.c_str());
        }
    }
    state.SetBytesProcessed(state.iterations() * images.Bytes());
}
// The hashing happens in a child process, whose CPU time this process's clock does not include;
// only real time covers both halves.
BENCHMARK(BM_LooseImagesSha256sumAndCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PackageCheck(benchmark::State& state) {
    const Images& images = TheImages();
    if (!images.made) state.SkipWithError("the package could not be made");
    // One flag for each target, all set, because the package holds an image for every one of them.
    const std::array<bool, halvane::kTargetCount> offered = {true, true, true, true};
    for (auto _ : state) {
        const halvane::PackageLoad load =
            halvane::LoadPackage((images.folder / "release.hvpkg").string(), images.trust, offered);
        if (!load.package) state.SkipWithError(load.refusal.c_str());
        benchmark::DoNotOptimize(load);
    }
    state.SetBytesProcessed(state.iterations() * images.Bytes());
}
BENCHMARK(BM_PackageCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
