// The instrument hangs up (a pulled cable) at each stage of the dialogue: the
// host fails cleanly with the stage's result code within its time limit, and the
// port closes when the user leaves, leaving no descriptor behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/download_run.h"
#include "protocol/entry.h"
#include "protocol/messages.h"
#include "sim/simulator.h"
#include "tests/hardening/hardening_support.h"
#include "tests/sim/sim_support.h"

namespace halvane::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::int32_t kHangupTimeoutMs = 2000;
// Time for the host's polls and for a loaded machine on top of the limit.
constexpr auto kSlack = 3000ms;

class HangupTest : public ::testing::Test, public SimFixture {
protected:
    InstrumentInfo info;
    void SetUp() override {
        image = MakeImage(20000, 7);
        WriteTextFile(files / "main.mot", image);
        mainFile = files / "main.mot";
        descriptors = OpenDescriptors();
    }

    // Hangs the line up once the simulator's log holds `event` and `after` has
    // passed, time for the host to have read what the event sent.
    void HangUpOn(std::function<bool(const sim::LogEvent&)> event,
                  std::chrono::milliseconds after = 0ms) {
        watcher = std::thread([this, event = std::move(event), after] {
            if (!AwaitEvent(event, 10000)) return;
            std::this_thread::sleep_for(after);
            sim->Stop();
        });
    }

    void TearDown() override {
        if (watcher.joinable()) watcher.join();
    }

    // Connects, identifies and downloads the main firmware; the download's result.
    int Download(RecordingHost& host, CommHandle& handle,
                 std::int32_t timeoutMs = kHangupTimeoutMs) {
        int messageId = 0;
        EXPECT_EQ(IdentifyInstrument(handle, sim->ComName(), timeoutMs, host, messageId, info),
                  PROTO_OK);
        UpgradeRequest request;
        request.fileNames[TARGET_MAIN] = mainFile;
        request.limits = {
            .timeoutMs = timeoutMs, .chunkSize = 512, .portLabel = PortLabel(sim->ComName())};
        request.targetMask = 1u << TARGET_MAIN;
        DownloadSelected(handle, request, {}, host);
        EXPECT_TRUE(host.Ended());
        return host.Result();
    }

    // The user leaves: the port closes and nothing of it stays open.
    void Leave(CommHandle handle) {
        EXPECT_EQ(CommClose(handle), 0);
        if (watcher.joinable()) watcher.join();
        sim.reset();
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }

    std::string image;
    std::string mainFile;
    int descriptors = 0;
    std::thread watcher;
};

bool Mentions(const std::vector<std::string>& messages, const std::string& part) {
    for (const std::string& m : messages) {
        if (m.find(part) != std::string::npos) return true;
    }
    return false;
}

TEST_F(HangupTest, AfterTheMenu) {
    sim::Options o = Fast();
    o.faults = {"delay=identity:8000"};
    Start(o);
    HangUpOn([](const sim::LogEvent& e) { return e.kind == "command" && e.command == "9"; });
    RecordingHost host;
    CommHandle handle = INVALID_COMM_HANDLE;
    int messageId = 0;
    const auto start = Clock::now();
    EXPECT_EQ(IdentifyInstrument(handle, sim->ComName(), kHangupTimeoutMs, host, messageId, info),
              PROTO_NO_REPLY);
    EXPECT_LE(Clock::now() - start, std::chrono::milliseconds(kHangupTimeoutMs) + kSlack);
    EXPECT_EQ(messageId, 108);
    EXPECT_TRUE(Mentions(host.Messages(), "Instrument information"));
    EXPECT_EQ(handle, INVALID_COMM_HANDLE) << "the failed identification closes the port";
    if (watcher.joinable()) watcher.join();
    sim.reset();
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(HangupTest, DuringTheErase) {
    sim::Options o = Fast();
    o.eraseMs = 8000;
    Start(o);
    HangUpOn([](const sim::LogEvent& e) { return e.kind == "reply" && e.stage == "erase"; }, 300ms);
    RecordingHost host;
    CommHandle handle = INVALID_COMM_HANDLE;
    const auto start = Clock::now();
    EXPECT_EQ(Download(host, handle), PROTO_NO_REPLY);
    EXPECT_LE(Clock::now() - start, std::chrono::milliseconds(kHangupTimeoutMs) + kSlack);
    EXPECT_TRUE(Mentions(host.Messages(), "Erase result"))
        << ::testing::PrintToString(host.Messages());
    const auto stages = host.Stages();
    EXPECT_EQ(std::count(stages.begin(), stages.end(), TargetStage::Write), 0);
    Leave(handle);
}

// The cable goes half-way through an erase of 4 s with time1 at ten minutes:
// the download ends as soon as the line is seen gone, and says which port lost
// its adapter.
TEST_F(HangupTest, DuringTheEraseEndsAtOnceAndNamesThePort) {
    constexpr std::int32_t kLongTimeoutMs = 600000;
    sim::Options o = Fast();
    o.eraseMs = 4000;
    o.faults = {"hangup-during=erase"};
    Start(o);
    // Named by the device behind the link, which goes with the line.
    const std::string label = PortLabel(sim->ComName());
    RecordingHost host;
    CommHandle handle = INVALID_COMM_HANDLE;
    const auto start = Clock::now();
    EXPECT_EQ(Download(host, handle, kLongTimeoutMs), PROTO_NO_REPLY);
    EXPECT_LT(Clock::now() - start, 10s) << "ended by the hang-up, not by time1";
    const std::vector<std::string> messages = host.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0],
              "[Firm]\n  Could not receive messages !!\n  (Erase result)" + LineGoneText(label));
    Leave(handle);
}

TEST_F(HangupTest, DuringTheData) {
    sim::Options o = Fast();
    o.faults = {"hangup-after=1000"};
    Start(o);
    RecordingHost host;
    CommHandle handle = INVALID_COMM_HANDLE;
    const auto start = Clock::now();
    EXPECT_EQ(Download(host, handle), PROTO_DATA_SEND_FAILED);
    EXPECT_LE(Clock::now() - start, std::chrono::milliseconds(kHangupTimeoutMs) + kSlack);
    EXPECT_TRUE(Mentions(host.Messages(), "Could not send mot data"));
    EXPECT_TRUE(Mentions(host.Messages(), ": the adapter was disconnected."));
    Leave(handle);
}

TEST_F(HangupTest, BeforeTheWriteResult) {
    sim::Options o = Fast();
    o.faults = {"hangup-after=" + std::to_string(SentBytes(image))};
    Start(o);
    RecordingHost host;
    CommHandle handle = INVALID_COMM_HANDLE;
    const auto start = Clock::now();
    EXPECT_EQ(Download(host, handle), PROTO_NO_REPLY);
    EXPECT_LE(Clock::now() - start, std::chrono::milliseconds(kHangupTimeoutMs) + kSlack);
    EXPECT_TRUE(Mentions(host.Messages(), "Write result"));
    Leave(handle);
}

}  // namespace
}  // namespace halvane::test
