// Upgrades against qz305-sim in a process of its own, so that the host's time,
// CPU and memory are its own.
//   BM_UnpacedUpgrade / BM_UnpacedCat: a 1 MB image unpaced, by the protocol
//     and by writing the file in one go (what `cat` does); compare the two.
//   BM_PacedUpgrade: at 9600 baud, against the line's own limit.
//   BM_PeakMemory: halvane-cli's peak resident memory for a small and a huge image.
//   BM_ManyPaced: 1, 4 and 8 instruments at 9600 baud upgraded by one halvane-cli
//     at once: wall time against one alone, and the host's CPU time.
//   BM_GangHistoryDatabase: the 8 at once without and with a shared history
//     database (a PostgreSQL 15 server of its own): wall time against without.
//   BM_LockedHistoryTable: an upgrade whose history table another session
//     holds locked: the time from the result to the program's end, against
//     [History] SendDeadline plus 0.5 s.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/srec_image.h"
#include "protocol/download_target.h"
#include "protocol/entry.h"
#include "protocol/progress.h"
#include "protocol/targets.h"
#include "serial/comm.h"
#include "tests/support/pg_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path& WorkDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("halvane-bench-" + std::to_string(::getpid()));
        fs::create_directories(d / "ports");
        fs::permissions(d / "ports", fs::perms::owner_all);
        ::setenv("HALVANE_PORT_DIR", (d / "ports").c_str(), 1);
        // Every benchmark's upgrades stay out of the user's history.
        ::setenv("HALVANE_HISTORY", (d / "history.jsonl").c_str(), 1);
        return d;
    }();
    return dir;
}

std::string MakeImage(const std::string& name, std::size_t bytes) {
    const std::string path = (WorkDir() / name).string();
    // Addresses rise to 16 MiB at most, the simulated flash's span: the simulator
    // refuses an address given two values and transfers past 64 MiB.
    if (!fs::exists(path)) halvane::bench::WriteS3Image(path, bytes, 16u << 20);
    return path;
}

// qz305-sim itself (no shell between), so that it is ended by its own id.
class SimProcess {
public:
    SimProcess(int baud, int eraseMs, int count = 1) {
        const std::string out = (WorkDir() / "sim.out").string();
        fs::remove(out);
        const std::string ports = (WorkDir() / "ports").string();
        const std::string baudText = std::to_string(baud);
        const std::string eraseText = std::to_string(eraseMs);
        const std::string countText = std::to_string(count);
        const char* argv[] = {
            QZ305_SIM_PATH,    "--port-dir",     ports.c_str(), "--com",           "1",
            "--baud",          baudText.c_str(), "--erase-ms",  eraseText.c_str(), "--count",
            countText.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int failed = ::posix_spawn(&pid_, QZ305_SIM_PATH, &actions, nullptr,
                                         const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) throw std::runtime_error("cannot start qz305-sim");
        // Ready once it has named every port.
        for (int i = 0; i < 250; ++i) {
            std::ifstream in(out);
            int lines = 0;
            for (std::string line; std::getline(in, line);) ++lines;
            if (lines >= count) break;
            ::usleep(20000);
        }
    }
    ~SimProcess() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = 0;
};

class Silent final : public halvane::ProtocolHost {
public:
    void ShowMessage(const std::string& text) override { message = text; }
    std::string message;
};

halvane::CommHandle Connect(Silent& host) {
    halvane::CommHandle h = halvane::INVALID_COMM_HANDLE;
    int code = 0;
    if (halvane::ConnectInstrument(h, "COM1", code, 30000, host) != 0) {
        throw std::runtime_error("no connection: " + std::to_string(code) + " " + host.message);
    }
    return h;
}

double ThreadCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_UnpacedUpgrade(benchmark::State& state) {
    const std::string image = MakeImage("1mb.mot", 1 << 20);
    SimProcess sim(0, 0);
    Silent host;
    const halvane::CommHandle h = Connect(host);
    for (auto _ : state) {
        halvane::DownloadBar bar(host, 1);
        const int r =
            halvane::DownloadTarget(h, image, halvane::TARGET_INT_SENSOR, host, {}, nullptr, bar);
        if (r != 0) state.SkipWithError(host.message.c_str());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(image)));
    halvane::CommClose(h);
}
BENCHMARK(BM_UnpacedUpgrade)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same file written to the same simulator in one go, as `cat` would.
void BM_UnpacedCat(benchmark::State& state) {
    const std::string image = MakeImage("1mb.mot", 1 << 20);
    std::ifstream in(image, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    bytes.erase(bytes.find_last_not_of("\r\n") + 1);
    SimProcess sim(0, 0);
    Silent host;
    const halvane::CommHandle h = Connect(host);
    halvane::CommSetTimeout(h, 30000);
    std::vector<std::uint8_t> reply(512);
    for (auto _ : state) {
        const std::uint8_t six = '6';
        halvane::CommWrite(h, &six, 1);
        std::int32_t got = 0;
        halvane::CommReadTimed(h, reply.data(), 512, got, 10, 30000);
        halvane::CommWrite(h, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           static_cast<std::int32_t>(bytes.size()));
        if (halvane::CommReadTimed(h, reply.data(), 512, got, 10, 30000) != 0) {
            state.SkipWithError("no write result");
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(image)));
    halvane::CommClose(h);
}
BENCHMARK(BM_UnpacedCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Main firmware at 9600 baud: erase, then the image. Counters: the line's own
// limit (bytes / 960 + the erase time) and the host's CPU time.
void BM_PacedUpgrade(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string image = MakeImage("paced-" + std::to_string(size) + ".mot", size);
    const auto fileBytes = static_cast<double>(fs::file_size(image));
    constexpr int kEraseMs = 1500;
    SimProcess sim(9600, kEraseMs);
    Silent host;
    const halvane::CommHandle h = Connect(host);
    double cpu = 0;
    for (auto _ : state) {
        const double before = ThreadCpuSeconds();
        halvane::DownloadBar bar(host, 1);
        const int r =
            halvane::DownloadTarget(h, image, halvane::TARGET_MAIN, host, {}, nullptr, bar);
        cpu += ThreadCpuSeconds() - before;
        if (r != 0) state.SkipWithError(host.message.c_str());
    }
    state.counters["line_limit_s"] = fileBytes / 960.0 + kEraseMs / 1000.0;
    state.counters["host_cpu_s"] = cpu / static_cast<double>(state.iterations());
    halvane::CommClose(h);
}
BENCHMARK(BM_PacedUpgrade)->Arg(9600)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Peak resident memory of halvane-cli upgrading one image unpaced.
void BM_PeakMemory(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string image = MakeImage("mem-" + std::to_string(size) + ".mot", size);
    const std::string ini = (WorkDir() / "bench.ini").string();
    std::ofstream(ini) << "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n";
    SimProcess sim(0, 0);
    long peakKb = 0;
    for (auto _ : state) {
        const char* argv[] = {HALVANE_CLI_PATH, "upgrade",      "--port",      "COM1", "--ini",
                              ini.c_str(),      "--int-sensor", image.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned =
            ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // wait4(0) would reap any child, the simulator's among them.
        if (spawned != 0 || pid <= 0) {
            state.SkipWithError("halvane-cli could not be started");
            break;
        }
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("upgrade failed");
        peakKb = usage.ru_maxrss;
    }
    state.counters["image_MB"] = static_cast<double>(fs::file_size(image)) / 1e6;
    state.counters["peak_rss_MB"] = static_cast<double>(peakKb) / 1024.0;
}
BENCHMARK(BM_PeakMemory)
    ->Arg(1 << 10)
    ->Arg(16 << 20)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// One halvane-cli upgrade of `count` instruments (COM1 to COMcount) with `ini`
// and `image` into `target`, its output thrown away. `ok`: it was started and exited 0.
struct GangRun {
    bool ok = false;
    double wallS = 0;
    double cpuS = 0;  // the halvane-cli process's user + system time
};
GangRun RunGang(const std::string& ini, const std::string& image, int count,
                const std::string& target = "--main") {
    std::vector<std::string> args = {HALVANE_CLI_PATH, "upgrade", "--ini", ini, target, image};
    for (int i = 1; i <= count; ++i) {
        args.push_back("--port");
        args.push_back("COM" + std::to_string(i));
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    GangRun run;
    if (spawned != 0 || pid <= 0) return run;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuS = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// One halvane-cli upgrading N instruments at 9600 baud at once. Counters: wall
// time, its ratio to one instrument alone (goal: at most 1.1), and the CPU time
// of the halvane-cli process (user + system).
void BM_ManyPaced(benchmark::State& state) {
    static double oneWall = 0;
    const auto count = static_cast<int>(state.range(0));
    const std::string image = MakeImage("many.mot", 2400);
    const std::string ini = (WorkDir() / "many.ini").string();
    std::ofstream(ini) << "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n";
    constexpr int kEraseMs = 1500;
    SimProcess sim(9600, kEraseMs, count);
    double wall = 0;
    double cpu = 0;
    for (auto _ : state) {
        const GangRun run = RunGang(ini, image, count);
        wall = run.wallS;
        cpu = run.cpuS;
        state.SetIterationTime(wall);
        if (!run.ok) {
            state.SkipWithError("upgrade failed");
            break;
        }
    }
    if (count == 1) oneWall = wall;
    state.counters["instruments"] = count;
    state.counters["line_limit_s"] =
        static_cast<double>(fs::file_size(image)) / 960.0 + kEraseMs / 1000.0;
    state.counters["host_cpu_s"] = cpu;
    if (oneWall > 0) state.counters["wall_vs_one"] = wall / oneWall;
}
BENCHMARK(BM_ManyPaced)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

// One halvane-cli upgrade of `count` instruments at 9600 baud, each run with a
// history of its own. Counters: wall time (mean of the runs), and its ratio to
// the same run without a database (goal: at most 1.05). Arg 0: no database,
// Arg 1: each run's 8 records sent to the database at its end.
void BM_GangHistoryDatabase(benchmark::State& state) {
    static double withoutWall = 0;
    const bool withDatabase = state.range(0) != 0;
    constexpr int kCount = 8;
    constexpr int kEraseMs = 1500;
    std::optional<halvane::test::PgServer> server;
    if (withDatabase) {
        if (auto missing = halvane::test::PgServer::Unavailable()) {
            state.SkipWithError(missing->c_str());
            return;
        }
        server.emplace();
        if (!server->Failure().empty()) {
            state.SkipWithError(server->Failure().c_str());
            return;
        }
    }
    const std::string image = MakeImage("many.mot", 2400);
    const std::string ini = (WorkDir() / "gang.ini").string();
    std::ofstream(ini) << "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n";
    SimProcess sim(9600, kEraseMs, kCount);
    const std::string conninfo = server ? server->Conninfo() : std::string();
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        const std::string history = (WorkDir() / ("gang-" + std::to_string(withDatabase) + "-" +
                                                  std::to_string(runs) + ".jsonl"))
                                        .string();
        ::setenv("HALVANE_HISTORY", history.c_str(), 1);
        ::setenv("HALVANE_HISTORY_DB", conninfo.c_str(), 1);
        const GangRun run = RunGang(ini, image, kCount);
        ::unsetenv("HALVANE_HISTORY_DB");
        ::setenv("HALVANE_HISTORY", (WorkDir() / "history.jsonl").c_str(), 1);
        if (!run.ok) {
            state.SkipWithError("the upgrade failed");
            break;
        }
        state.SetIterationTime(run.wallS);
        total += run.wallS;
        ++runs;
    }
    if (runs == 0) return;
    const double wall = total / runs;
    if (!withDatabase) withoutWall = wall;
    state.counters["database"] = withDatabase ? 1 : 0;
    state.counters["wall_s"] = wall;
    if (server) {
        const auto rows = server->Query("SELECT count(*) FROM halvane_upgrades");
        state.counters["rows"] = rows && !rows->empty() ? std::stod(rows->front()) : 0;
    }
    if (withoutWall > 0) state.counters["wall_vs_without"] = wall / withoutWall;
}
BENCHMARK(BM_GangHistoryDatabase)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(3);

// One upgrade while another session holds the history table locked, with
// SendDeadline=Arg seconds. Counters: the time from "Normal termination." on
// standard output to the program's end, and its limit (the deadline + 0.5 s).
void BM_LockedHistoryTable(benchmark::State& state) {
    const auto deadline = static_cast<int>(state.range(0));
    if (auto missing = halvane::test::PgServer::Unavailable()) {
        state.SkipWithError(missing->c_str());
        return;
    }
    halvane::test::PgServer server;
    if (!server.Failure().empty()) {
        state.SkipWithError(server.Failure().c_str());
        return;
    }
    const std::string image = MakeImage("locked.mot", 2400);
    const std::string ini = (WorkDir() / "locked.ini").string();
    std::ofstream(ini) << "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n"
                          "[History]\nSendDeadline="
                       << deadline << "\n";
    SimProcess sim(0, 0);
    ::setenv("HALVANE_HISTORY", (WorkDir() / "locked.jsonl").c_str(), 1);
    ::setenv("HALVANE_HISTORY_DB", server.Conninfo().c_str(), 1);
    // The first run makes the table; the lock is taken after it.
    if (!RunGang(ini, image, 1, "--int-sensor").ok) state.SkipWithError("the first upgrade failed");
    std::optional<halvane::test::PgTableLock> lock;
    lock.emplace(server, "halvane_upgrades");
    if (!lock->Held()) state.SkipWithError("the table could not be locked");
    double worst = 0;
    for (auto _ : state) {
        int out[2] = {-1, -1};
        if (::pipe(out) != 0) break;
        const char* argv[] = {HALVANE_CLI_PATH, "upgrade",      "--port",      "COM1", "--ini",
                              ini.c_str(),      "--int-sensor", image.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // Its one warning, that the records wait, each time.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        pid_t pid = 0;
        const int spawned =
            ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0 || pid <= 0) {
            ::close(out[0]);
            state.SkipWithError("halvane-cli could not be started");
            break;
        }
        std::string text;
        std::optional<std::chrono::steady_clock::time_point> result;
        char buffer[4096];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
            if (!result && text.find("Normal termination.") != std::string::npos)
                result = std::chrono::steady_clock::now();
        }
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const auto end = std::chrono::steady_clock::now();
        if (!result || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the upgrade failed");
            break;
        }
        const double after = std::chrono::duration<double>(end - *result).count();
        state.SetIterationTime(after);
        worst = std::max(worst, after);
    }
    lock.reset();
    ::unsetenv("HALVANE_HISTORY_DB");
    ::setenv("HALVANE_HISTORY", (WorkDir() / "history.jsonl").c_str(), 1);
    state.counters["deadline_s"] = deadline;
    state.counters["after_result_worst_s"] = worst;
    state.counters["limit_s"] = deadline + 0.5;
}
BENCHMARK(BM_LockedHistoryTable)
    ->Arg(1)
    ->Arg(5)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(WorkDir(), ec);
    return 0;
}
