// Throughput of the image check over a large S-record file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "protocol/image_check.h"

namespace {

// Writes an S3 image of `bytes` data bytes, 32 per record.
std::string MakeImage(std::size_t bytes) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("halvane-bench-" + std::to_string(::getpid()) + ".mot"))
                                 .string();
    std::ofstream out(path, std::ios::binary);
    char line[128];
    for (std::size_t address = 0; address < bytes; address += 32) {
        unsigned sum = 37 + (address & 0xFF) + ((address >> 8) & 0xFF) + ((address >> 16) & 0xFF) +
                       ((address >> 24) & 0xFF);
        int n = std::snprintf(line, sizeof line, "S325%08zX", address);
        for (int i = 0; i < 32; ++i) {
            const unsigned b = static_cast<unsigned>((address + i) * 7) & 0xFF;
            sum += b;
            n += std::snprintf(line + n, sizeof line - n, "%02X", b);
        }
        std::snprintf(line + n, sizeof line - n, "%02X\r\n", (~sum) & 0xFF);
        out << line;
    }
    out << "S70500000000FA\r\n";
    return path;
}

void BM_CheckImageFile(benchmark::State& state) {
    const std::string path = MakeImage(static_cast<std::size_t>(state.range(0)));
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    for (auto _ : state) {
        auto problem = halvane::CheckImageFile(path);
        if (problem) state.SkipWithError(problem->reason.c_str());
        benchmark::DoNotOptimize(problem);
    }
    state.SetBytesProcessed(state.iterations() * size);
    std::filesystem::remove(path);
}
BENCHMARK(BM_CheckImageFile)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
