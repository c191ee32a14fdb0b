// A port that this user may not open yet (a new device node before udev has
// given it its group) holds its unit back, said once, instead of failing it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/port_system.h"
#include "station/station.h"
#include "tests/sim/sim_support.h"
#include "tests/support/wait.h"

namespace halvane {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

// The platform's ports, but closed to this user until `closed` is cleared: the
// real verdict cannot be had from a test run as root.
class ClosedUntilOpened final : public PortSystem {
public:
    // Atomic because the test clears it while the station's thread is reading it.
    std::atomic<bool> closed{true};
    // Counts the looks at a port, so the test can wait for a number of looks instead of a length
    // of time.
    std::atomic<int> judged{0};

    // While closed, the real port is not touched and the caller gets the same kind of error a
    // refused open would give.
    PortOpenResult Open(const std::string& path) override {
        if (closed) return {.error = PortOpenError::Permission, .reason = "Permission denied"};
        return real_.Open(path);
    }
    // Looks are counted in both states, before the verdict is given.
    PortOpenError Judge(const std::string& path) override {
        ++judged;
        return closed ? PortOpenError::Permission : real_.Judge(path);
    }
    std::vector<int> PortNumbers() override { return real_.PortNumbers(); }
    bool Configure(CommHandle h) override { return real_.Configure(h); }
    bool SetTimeouts(CommHandle h, std::int32_t ms) override { return real_.SetTimeouts(h, ms); }
    bool Read(CommHandle h, std::uint8_t* b, std::int32_t n, std::int32_t& read) override {
        return real_.Read(h, b, n, read);
    }
    bool Write(CommHandle h, const std::uint8_t* b, std::int32_t n, std::int32_t& written,
               const WriteWaiting& waiting) override {
        return real_.Write(h, b, n, written, waiting);
    }
    bool OutQueue(CommHandle h, std::int32_t& queued) override { return real_.OutQueue(h, queued); }
    bool RxCount(CommHandle h, std::int32_t& count) override { return real_.RxCount(h, count); }
    bool Gone(CommHandle h) override { return real_.Gone(h); }
    void Purge(CommHandle h) override { real_.Purge(h); }
    bool Close(CommHandle h) override { return real_.Close(h); }
    void Sleep(int ms) override { real_.Sleep(ms); }
    std::int64_t Milliseconds() override { return real_.Milliseconds(); }

private:
    PortSystem& real_ = DefaultPortSystem();
};

class Silent final : public UpgradeHost {
public:
    void ShowMessage(const std::string&) override {}
};

// The station calls this from its own thread while the test polls. The mutex guards both lists,
// and the getters return copies so that the test holds no reference into a list that may grow.
class Heard final : public StationObserver {
public:
    void Arrived(std::size_t, const StationPort&) override { ++arrived; }
    // One host serves every slot, which works because it keeps no state.
    UpgradeHost& Host(std::size_t, const std::string&) override { return host_; }
    void Unit(const UnitReport& report, const StationCounts&) override {
        std::lock_guard lock(mutex_);
        units.push_back(report);
    }
    void Removed(std::size_t, const std::string&) override {}
    void Notice(std::size_t, const std::string& port, const std::string& text) override {
        std::lock_guard lock(mutex_);
        notices.push_back(port + ": " + text);
    }

    std::vector<std::string> Notices() {
        std::lock_guard lock(mutex_);
        return notices;
    }
    std::vector<UnitReport> Units() {
        std::lock_guard lock(mutex_);
        return units;
    }

    std::atomic<int> arrived{0};

private:
    std::mutex mutex_;
    std::vector<std::string> notices;
    std::vector<UnitReport> units;
    Silent host_;
};

class StationAccess : public ::testing::Test, public test::SimFixture {};

TEST_F(StationAccess, AUnitWaitsForAPortThisUserMayNotOpenYet) {
    const test::ScopedEnv history("HALVANE_HISTORY", files / "history.jsonl");
    const test::ScopedEnv plant("HALVANE_HISTORY_DB", std::nullopt);
    const test::SrecImage fw = test::MakeSrec(files, "fw", {{0x8000, 2000}}, 7);
    sim::Options o = Fast();
    o.eraseMs = 100;
    Start(o);
    const std::string port = sim->ComName();

    ClosedUntilOpened ports;
    // Declared after the ports it puts into use and before the station, so it is destroyed after
    // the station and before the ports.
    const ScopedPortSystem use(ports);
    StationJob job;
    job.ports = {port};
    // One unit ends the station by itself, which is what lets the plain join further down return.
    job.count = 1;
    job.again = true;
    job.request.limits = {.timeoutMs = 15000, .chunkSize = 512};
    job.request.targetMask = 1u << TARGET_MAIN;
    job.request.fileNames[TARGET_MAIN] = fw.path;
    UpgradeSettings settings;
    settings.iniPath = files / "station.ini";
    Heard heard;
    Station station(job, settings, heard);
    std::thread run([&] { station.Run(); });
    // A failed check ends the test with the station stopped and its thread joined.
    struct Ender {
        // Being declared last, this is destroyed first, while the station and thread it refers to
        // still exist. Destroying a thread that is still joinable would terminate the whole
        // program. After a normal run the thread is already joined and the join is skipped.
        Station& station;
        std::thread& run;
        ~Ender() {
            station.Stop(true);
            if (run.joinable()) run.join();
        }
    } ender{station, run};

    ASSERT_TRUE(WaitUntil([&] { return !heard.Notices().empty(); }, 5s));
    // Searching backwards from position 0 finds the text at the very start or not at all, so this
    // is a test of the prefix.
    EXPECT_EQ(
        heard.Notices().front().rfind(port + ": Waiting until this user may open the port", 0), 0u)
        << heard.Notices().front();
    // Three looks later: still waiting, told once, nothing sent to the instrument.
    const int judged = ports.judged;
    ASSERT_TRUE(WaitUntil([&] { return ports.judged >= judged + 3; }, 5s));
    EXPECT_EQ(heard.Notices().size(), 1u);
    // A port that may not be opened does not count as an arrival, and no unit is reported as
    // failed for it.
    EXPECT_EQ(heard.arrived, 0);
    EXPECT_EQ(Commands(), "");

    // Nothing tells the station of the change; it has to find out at its next look.
    ports.closed = false;
    // The wait covers a whole upgrade, erase and transfer included, so it is longer than those
    // above.
    ASSERT_TRUE(WaitUntil([&] { return !heard.Units().empty(); }, 20s));
    run.join();
    EXPECT_EQ(heard.Units().front().outcome, UnitOutcome::Pass) << heard.Units().front().message;
    // The flash content is compared with the image byte for byte, so the pass is not taken on the
    // station's word.
    EXPECT_EQ(test::ReadFile(FlashFile(TARGET_MAIN, "bin")), fw.bin);
}

}  // namespace
}  // namespace halvane
