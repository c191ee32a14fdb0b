// The progress events of --json fed directly, as a real port may report what
// a pseudo-terminal never does: counts that fall back while the port's queue
// grows, and reports far faster than a reader wants them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <vector>

#include "cli/json_events.h"
#include "cli/json_host.h"

namespace halvane::cli {
namespace {

std::vector<nlohmann::json> Progress(const std::string& out) {
    std::vector<nlohmann::json> found;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        nlohmann::json event = nlohmann::json::parse(line);
        if (event["event"] == "progress") found.push_back(std::move(event));
    }
    return found;
}

TEST(JsonProgress, NeverGoesBackAndTheLastCountIsAlwaysTold) {
    std::ostringstream out;
    std::ostringstream human;
    JsonEvents events(out, human);
    JsonHost host(events, "COM3");
    constexpr long long kTotal = 100000;
    int reports = 0;
    host.TargetBegan(TARGET_MAIN, 2);
    host.TargetStageBegan(TARGET_MAIN, TargetStage::Write);
    host.ImageBytesSent(0, kTotal);
    for (long long sent = 512; sent <= 60000; sent += 512) {
        host.ImageBytesSent(sent, kTotal);
        // Less than before: the port's queue grew.
        host.ImageBytesSent(sent - 300, kTotal);
        reports += 2;
    }
    // The line stopped: the download ends short of the total.
    host.DownloadEnded(PROTO_DATA_SEND_FAILED);

    const auto told = Progress(out.str());
    ASSERT_GE(told.size(), 2u) << out.str();
    EXPECT_LT(told.size(), static_cast<std::size_t>(reports / 4)) << "a flood of events";
    EXPECT_EQ(told.front()["sent"], 0);
    EXPECT_EQ(told.back()["sent"], 59904) << "the most that went out";
    for (std::size_t i = 1; i < told.size(); ++i) {
        EXPECT_GT(told[i]["sent"], told[i - 1]["sent"]) << out.str();
        EXPECT_EQ(told[i]["target"], "Firm");
        EXPECT_EQ(told[i]["total"], kTotal);
    }

    // The next target counts from nothing again, and its end is told too.
    host.TargetBegan(TARGET_INT_SENSOR, 2);
    host.TargetStageBegan(TARGET_INT_SENSOR, TargetStage::Write);
    host.ImageBytesSent(0, 700);
    host.ImageBytesSent(512, 700);
    host.ImageBytesSent(700, 700);
    const auto next = Progress(out.str());
    ASSERT_GE(next.size(), told.size() + 2);
    EXPECT_EQ(next[told.size()]["target"], "Sub cpu");
    EXPECT_EQ(next[told.size()]["sent"], 0);
    EXPECT_EQ(next.back()["sent"], 700);
    EXPECT_EQ(human.str(), "") << "progress is for programs only";
}

}  // namespace
}  // namespace halvane::cli
