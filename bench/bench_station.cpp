// The station, in process, against simulated units plugged in and out:
//   BM_StationArrival: the time from a unit's port appearing (its simulator's
//     start) to the first byte it receives from the station; goal ≤ 0.5 s.
//   BM_StationLine/1 and /8: 10 units in turn on 1 slot and on 8 slots at once,
//     at 9600 baud with a small image; the 8-slot line time against the 1-slot
//     one, goal ≤ 1.05.
//   BM_StationWaiting: the station waiting 5 s for a unit that never comes;
//     its CPU time, goal ≈ 0.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/srec_image.h"
#include "sim/event_log.h"
#include "sim/unit_plugger.h"
#include "station/station.h"

namespace {

namespace fs = std::filesystem;
using namespace halvane;

// A folder of the benchmark's own: ports, logs, history and the image.
class Bench {
public:
    Bench() {
        std::string pattern = (fs::temp_directory_path() / "halvane-bench-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        fs::create_directories(dir_ / "ports");
        fs::permissions(dir_ / "ports", fs::perms::owner_all);
        ::setenv("HALVANE_PORT_DIR", (dir_ / "ports").c_str(), 1);
        ::setenv("HALVANE_HISTORY", (dir_ / "history.jsonl").c_str(), 1);
        ::unsetenv("HALVANE_HISTORY_DB");
        bench::WriteS3Image(Image(), 512);
        settings_.iniPath = (dir_ / "bench.ini").string();
    }
    ~Bench() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string Image() const { return (dir_ / "fw.mot").string(); }
    std::string Log() const { return (dir_ / "sim.jsonl").string(); }

    sim::Options Units(int baud) const {
        sim::Options o;
        o.portDir = (dir_ / "ports").string();
        o.logPath = Log();
        o.baud = baud;
        o.eraseMs = 200;
        o.com = 3;
        return o;
    }

    StationJob Job(int count) const {
        StationJob job;
        job.count = count;
        job.again = true;
        job.request.limits = {.timeoutMs = 15000, .chunkSize = 512};
        job.request.targetMask = 1u << TARGET_MAIN;
        job.request.fileNames[TARGET_MAIN] = Image();
        return job;
    }

    const UpgradeSettings& Settings() const { return settings_; }

private:
    fs::path dir_;
    UpgradeSettings settings_;
};

// Shows nothing, and never waits.
class Silent final : public UpgradeHost {
public:
    void ShowMessage(const std::string&) override {}
};

// Hears nothing but the units' ends.
class Quiet final : public StationObserver {
public:
    void Arrived(std::size_t, const StationPort&) override {}
    UpgradeHost& Host(std::size_t, const std::string&) override { return host_; }
    void Unit(const UnitReport& report, const StationCounts&) override {
        if (report.outcome != UnitOutcome::Pass) {
            failed = true;
            std::fprintf(stderr, "%s %s: %s\n", report.port.c_str(),
                         UnitOutcomeWord(report.outcome), report.message.c_str());
        }
    }
    void Removed(std::size_t, const std::string&) override {}
    void Notice(std::size_t, const std::string&, const std::string&) override {}

    std::atomic<bool> failed{false};

private:
    Silent host_;
};

// The ms of the first event of `kind` in a unit's log, -1 when there is none.
long long FirstAt(const std::string& log, const std::string& kind) {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto event = sim::ParseLogEvent(line);
        if (event && event->kind == kind) return event->ms;
    }
    return -1;
}

// `units` units in turn on each of `slots` slots through one station: the
// seconds from the first unit plugged in to the station's end.
double RunLine(const Bench& bench, int slots, int units, int baud, int unplugMs, Quiet& quiet) {
    sim::PlugOptions plug;
    plug.units = units;
    plug.unplugMs = unplugMs;
    plug.plugMs = 300;
    Station station(bench.Job(slots * units), bench.Settings(), quiet);
    const auto start = std::chrono::steady_clock::now();
    sim::UnitPlugger plugger(bench.Units(baud), plug, slots, [](const std::string&) {});
    station.Run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    plugger.WaitDone(std::chrono::seconds(30));
    return took.count();
}

void BM_StationArrival(benchmark::State& state) {
    constexpr int kUnits = 10;
    for (auto _ : state) {
        Bench bench;
        Quiet quiet;
        RunLine(bench, 1, kUnits, 0, 100, quiet);
        double total = 0;
        double worst = 0;
        for (int unit = 1; unit <= kUnits; ++unit) {
            // "start" is at 0 ms: the link is made as the simulator starts.
            const double ms =
                static_cast<double>(FirstAt(sim::UnitFileName(bench.Log(), unit, 1), "command"));
            total += ms;
            worst = std::max(worst, ms);
        }
        state.counters["mean_ms"] = total / kUnits;
        state.counters["worst_ms"] = worst;
        if (quiet.failed) state.SkipWithError("a unit failed");
    }
}
BENCHMARK(BM_StationArrival)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_StationLine(benchmark::State& state) {
    const int slots = static_cast<int>(state.range(0));
    constexpr int kUnitsPerSlot = 10;
    for (auto _ : state) {
        Bench bench;
        Quiet quiet;
        const double took = RunLine(bench, slots, kUnitsPerSlot, 9600, 200, quiet);
        state.counters["line_s"] = took;
        state.counters["per_unit_s"] = took / kUnitsPerSlot;
        if (quiet.failed) state.SkipWithError("a unit failed");
    }
}
BENCHMARK(BM_StationLine)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_StationWaiting(benchmark::State& state) {
    constexpr auto kSpan = std::chrono::seconds(5);
    for (auto _ : state) {
        Bench bench;
        Quiet quiet;
        Station station(bench.Job(1), bench.Settings(), quiet);
        const double before = ProcessCpuSeconds();
        std::jthread stopper([&station, kSpan](std::stop_token) {
            std::this_thread::sleep_for(kSpan);
            station.Stop(false);
        });
        station.Run();
        stopper.join();
        state.counters["cpu_ms"] = (ProcessCpuSeconds() - before) * 1000.0;
    }
}
BENCHMARK(BM_StationWaiting)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
