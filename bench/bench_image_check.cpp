// Throughput of the image check over a large S-record file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "bench/srec_image.h"
#include "protocol/image_check.h"

namespace {

// The process id in the name keeps benchmarks running at the same time from overwriting each
// other's image.
std::string MakeImage(std::size_t bytes) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("halvane-bench-" + std::to_string(::getpid()) + ".mot"))
                                 .string();
    halvane::bench::WriteS3Image(path, bytes);
    return path;
}

void BM_CheckImageFile(benchmark::State& state) {
    const std::string path = MakeImage(static_cast<std::size_t>(state.range(0)));
    // Throughput is counted in file bytes, not in the data bytes asked for: the records are text,
    // so the file is the larger of the two.
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    for (auto _ : state) {
        auto problem = halvane::CheckImageFile(path);
        if (problem) state.SkipWithError(problem->reason.c_str());
        benchmark::DoNotOptimize(problem);
    }
    state.SetBytesProcessed(state.iterations() * size);
    std::filesystem::remove(path);
}
// The arguments are data sizes, 1 MiB and 16 MiB; similar throughput at both means the time grows
// in proportion to the size.
BENCHMARK(BM_CheckImageFile)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
