// Many upgrades in a row against the simulated instrument, unpaced, a third of
// them with a fault: each ends with the result that fault calls for, and the
// process holds no more descriptors, threads or memory afterwards than before.
// HALVANE_SOAK_SEED=N replays a run; HALVANE_SOAK_RUNS=N changes its length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "protocol/download_run.h"
#include "protocol/entry.h"
#include "sim/simulator.h"
#include "tests/hardening/hardening_support.h"
#include "tests/sim/sim_support.h"

namespace halvane::test {
namespace {

// Long enough that a loaded machine running the sanitizers answers in time, short
// enough that the faults that leave the host waiting keep the run short.
constexpr std::int32_t kTimeoutMs = 3000;

struct Fault {
    std::string text;          // --fault; empty: none
    int identify = PROTO_OK;   // IdentifyInstrument's result
    int messageId = 0;         // and its message when it fails
    std::set<int> results{0};  // the download's acceptable results
};

// The result each fault calls for. A hang-up in the data fails a chunk or the
// wait for the result, depending on how full the terminal's buffer was; a split
// reply whose second half comes 250 ms later counts as its first part, the line
// having fallen quiet for 50 ms in between, and one whose second half comes 20 ms
// later is whole. A backlog of up to 512 bytes is thrown away before the menu.
std::vector<Fault> Faults(std::size_t imageBytes, std::mt19937& random) {
    const auto somewhere = [&](std::size_t upTo) {
        return std::to_string(std::uniform_int_distribution<std::size_t>(1, upTo)(random));
    };
    return {
        {"silent=1", PROTO_NOT_CONNECTED, 105, {}},
        {"silent=9", PROTO_NO_REPLY, 108, {}},
        {"silent=3", PROTO_OK, 0, {PROTO_NO_REPLY}},
        {"silent=4", PROTO_OK, 0, {PROTO_NO_REPLY}},
        {"silent=6", PROTO_OK, 0, {PROTO_NO_REPLY}},
        {"wrong-phrase=erase", PROTO_OK, 0, {PROTO_ERASE_NOT_STARTED}},
        {"erase-no-complete", PROTO_OK, 0, {PROTO_ERASE_FAILED}},
        {"wrong-phrase=ready", PROTO_OK, 0, {PROTO_NOT_READY_FOR_DATA}},
        {"write-no-complete", PROTO_OK, 0, {PROTO_WRITE_FAILED}},
        {"no-write-result", PROTO_OK, 0, {PROTO_NO_REPLY}},
        {"split=erase:250", PROTO_OK, 0, {PROTO_ERASE_NOT_STARTED}},
        {"split=ready:250", PROTO_OK, 0, {PROTO_NOT_READY_FOR_DATA}},
        {"split=write-result:250", PROTO_OK, 0, {PROTO_WRITE_FAILED}},
        {"hangup-after=" + somewhere(imageBytes),
         PROTO_OK,
         0,
         {PROTO_DATA_SEND_FAILED, PROTO_NO_REPLY}},
        {"delay=100", PROTO_OK, 0, {0}},
        {"delay=erase-result:300", PROTO_OK, 0, {0}},
        {"backlog=" + somewhere(512), PROTO_OK, 0, {0}},
        {"split=identity:100", PROTO_OK, 0, {0}},
        {"split=erase:20", PROTO_OK, 0, {0}},
        {"split=write-result:20", PROTO_OK, 0, {0}},
        {"trickle", PROTO_OK, 0, {0}},
    };
}

unsigned SeedFromEnvironment() {
    if (const char* text = std::getenv("HALVANE_SOAK_SEED")) return std::stoul(text);
    return std::random_device{}();
}

int RunsFromEnvironment() {
    const char* text = std::getenv("HALVANE_SOAK_RUNS");
    return text != nullptr ? std::stoi(text) : 30;
}

class SoakTest : public ::testing::Test, public SimFixture {
protected:
    InstrumentInfo info;
    std::int32_t chunkSize = 512;

    // One upgrade of the main firmware and the internal sensor; returns a
    // description of what went wrong, empty when it ended as `fault` expects.
    std::string Upgrade(const Fault& fault, const std::string& main, const std::string& sensor) {
        sim::Options o = Fast();
        // The host reads the erase phrase and "complete" as two replies, so the
        // erase must outlast the host's slowest poll on a loaded machine.
        o.eraseMs = 250;
        o.logPath = "";
        o.flashDir = "";
        if (!fault.text.empty()) o.faults = {fault.text};
        Start(o);

        RecordingHost host;
        CommHandle handle = INVALID_COMM_HANDLE;
        int messageId = -1;
        const int identified =
            IdentifyInstrument(handle, sim->ComName(), kTimeoutMs, host, messageId, info);
        std::string wrong;
        if (identified != fault.identify ||
            (identified != PROTO_OK && messageId != fault.messageId)) {
            wrong = "identify gave " + std::to_string(identified) + " (message " +
                    std::to_string(messageId) + ")";
        }
        if (identified == PROTO_OK) {
            UpgradeRequest request;
            request.fileNames[TARGET_MAIN] = main;
            request.fileNames[TARGET_INT_SENSOR] = sensor;
            request.limits = {.timeoutMs = kTimeoutMs, .chunkSize = chunkSize};
            request.targetMask = (1u << TARGET_MAIN) | (1u << TARGET_INT_SENSOR);
            DownloadSelected(handle, request, {}, host);
            if (!host.Ended()) {
                wrong += "no end of the download";
            } else if (fault.results.count(host.Result()) == 0) {
                wrong += "the download ended with " + std::to_string(host.Result());
            }
            if (CommClose(handle) != 0) wrong += "; the port did not close";
        } else if (handle != INVALID_COMM_HANDLE) {
            wrong += "; the port was left open";
        }
        sim.reset();
        if (!wrong.empty()) {
            for (const std::string& m : host.Messages()) wrong += "\nmessage: " + m;
        }
        return wrong;
    }
};

TEST_F(SoakTest, ManyUpgradesEndAsExpectedAndLeaveNothingBehind) {
    const unsigned seed = SeedFromEnvironment();
    const int runs = RunsFromEnvironment();
    std::cout << "soak seed " << seed << " (HALVANE_SOAK_SEED=" << seed << " replays it)\n";
    std::mt19937 random(seed);

    const std::string mainImage = MakeImage(6000, seed);
    const std::string sensorImage = MakeImage(1500, seed + 1);
    const std::string main = files / "main.mot";
    const std::string sensor = files / "sensor.mot";
    WriteTextFile(main, mainImage);
    WriteTextFile(sensor, sensorImage);
    const std::vector<Fault> faults = Faults(SentBytes(mainImage), random);

    // A third of the runs, chosen at random, meet a fault.
    std::vector<bool> faulty(static_cast<std::size_t>(runs), false);
    std::fill_n(faulty.begin(), runs / 3, true);
    std::shuffle(faulty.begin(), faulty.end(), random);

    // The first upgrade sets up what lives as long as the process.
    ASSERT_EQ(Upgrade(Fault{}, main, sensor), "");
    const int descriptors = OpenDescriptors();
    const int threads = Threads();
    const long rssKiB = ResidentKiB();

    std::uniform_int_distribution<std::size_t> pick(0, faults.size() - 1);
    std::uniform_int_distribution<int> chunk(1, 2048);
    for (int run = 0; run < runs; ++run) {
        const Fault& fault = faulty[static_cast<std::size_t>(run)] ? faults[pick(random)] : Fault{};
        chunkSize = chunk(random);
        const std::string wrong = Upgrade(fault, main, sensor);
        ASSERT_EQ(wrong, "") << "run " << run << ", fault \"" << fault.text << "\", chunk size "
                             << chunkSize << ", seed " << seed;
    }

    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(Threads(), threads);
    const long grownKiB = ResidentKiB() - rssKiB;
    std::cout << "resident memory grew by " << grownKiB << " KiB\n";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers hold freed memory back on purpose; they check for leaks themselves.
#else
    EXPECT_LT(grownKiB, 2048);
#endif
}

}  // namespace
}  // namespace halvane::test
