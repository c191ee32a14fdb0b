// The count of an image's bytes that the host tells follows what the instrument
// at 9600 baud has read, though the terminal swallows much of the image at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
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

// Each count told, with what the instrument had read then and when.
class LineWatch final : public RecordingHost {
public:
    explicit LineWatch(const sim::Simulator& instrument) : sim_(instrument) {}
    void ImageBytesSent(long long sent, long long total) override {
        std::lock_guard lock(mutex_);
        told.push_back({sent, total, sim_.ImageBytesRead(), Clock::now()});
    }
    struct Told {
        long long sent;
        long long total;
        long long read;
        Clock::time_point at;
    };
    std::vector<Told> told;

private:
    const sim::Simulator& sim_;
    std::mutex mutex_;
};

class LineCountTest : public ::testing::Test, public SimFixture {
protected:
    // Identifies the instrument and downloads a 30 KB main firmware with time1 at 5 s.
    int Download(LineWatch& host, const std::string& image) {
        WriteTextFile(files / "main.mot", image);
        CommHandle handle = INVALID_COMM_HANDLE;
        int messageId = 0;
        InstrumentInfo info;
        EXPECT_EQ(IdentifyInstrument(handle, sim->ComName(), kTimeoutMs, host, messageId, info),
                  PROTO_OK);
        UpgradeRequest request;
        request.fileNames[TARGET_MAIN] = files / "main.mot";
        request.limits = {.timeoutMs = kTimeoutMs, .chunkSize = 512};
        request.targetMask = 1u << TARGET_MAIN;
        DownloadSelected(handle, request, {}, host);
        EXPECT_TRUE(host.Ended());
        CommClose(handle);
        return host.Result();
    }

    static sim::Options Paced() {
        sim::Options o = Fast();
        o.baud = 9600;
        return o;
    }

    static constexpr std::int32_t kTimeoutMs = 5000;
    // About 30 KB of S-records.
    const std::string image = MakeImage(12900, 3);
};

TEST_F(LineCountTest, TheCountFollowsWhatTheInstrumentHasRead) {
    ASSERT_GT(image.size(), 30000u);
    Start(Paced());
    LineWatch host(*sim);
    EXPECT_EQ(Download(host, image), PROTO_OK) << ::testing::PrintToString(host.Messages());
    ASSERT_GE(host.told.size(), 2u);
    const long long total = host.told.back().total;
    EXPECT_EQ(host.told.back().sent, total);
    for (std::size_t i = 1; i < host.told.size(); ++i) {
        const LineWatch::Told& t = host.told[i];
        // Within a second of the line's bytes of what the instrument has read.
        if (t.sent < total) {
            EXPECT_NEAR(static_cast<double>(t.sent), static_cast<double>(t.read), 1000.0)
                << "count " << i;
        } else {
            EXPECT_GE(t.read, static_cast<long long>(SentBytes(image)) - 960)
                << "all told sent more than a second before the last byte arrived";
        }
        EXPECT_LE(t.at - host.told[i - 1].at, std::chrono::milliseconds(1500))
            << "silent before count " << i;
    }
}

TEST_F(LineCountTest, APulledCableLeavesTheCountAtWhatTheInstrumentGot) {
    sim::Options o = Paced();
    o.faults = {"hangup-after=12000"};
    Start(o);
    LineWatch host(*sim);
    // The data fails, or the write result once all of it was handed over.
    const int result = Download(host, image);
    EXPECT_TRUE(result == PROTO_DATA_SEND_FAILED || result == PROTO_NO_REPLY) << result;
    ASSERT_FALSE(host.told.empty());
    EXPECT_EQ(sim->ImageBytesRead(), 12000);
    EXPECT_NEAR(static_cast<double>(host.told.back().sent), 12000.0, 1000.0);
}

}  // namespace
}  // namespace halvane::test
