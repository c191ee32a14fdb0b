// What a download shows of its progress: prefixes, stage texts, the bar's
// position, and the pace of an image.
#include <gtest/gtest.h>

#include "protocol/progress.h"
#include "protocol/transfer_meter.h"
#include "tests/support/recording_host.h"

namespace halvane {
namespace {

TEST(Progress, PrefixesAndStageTexts) {
    const std::pair<std::int32_t, const char*> prefixes[] = {{-1, ""},
                                                             {0, "[Bootloader]:"},
                                                             {1, "[MainFirm]:"},
                                                             {2, "[IntSensor]:"},
                                                             {3, "[ExtSensor]:"},
                                                             {4, "[???]:"},
                                                             {-2, "[???]:"}};
    for (const auto& [target, prefix] : prefixes) {
        SCOPED_TRACE(target);
        EXPECT_EQ(TargetStageText(target, TargetStage::Erase),
                  std::string(prefix) + " Erase target area... ");
        EXPECT_EQ(TargetStageText(target, TargetStage::Write),
                  std::string(prefix) + " mot data writing... ");
    }
}

TEST(Progress, IncrementsAreDividedByTheTargetCount) {
    struct Case {
        std::uint32_t targets;
        std::vector<std::int64_t> increments;
        std::int32_t end;
    };
    const Case cases[] = {
        {1, {100, 300, 500, 100}, 1000},
        // Remainders dropped: the bar stops short of 1000 until the end sets it full.
        {3, {100, 300, 166, 166, 166, 100, 300, 500, 100, 300, 250, 100}, 846},
        {0, {100, 300}, 0},  // no target selected: nothing is added, nothing divides by zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.targets);
        test::RecordingHost host;
        DownloadBar bar(host, c.targets);
        std::int32_t last = 0;
        for (std::int64_t inc : c.increments) {
            bar.Advance(inc);
            // Every share moves the host's bar, also one that adds nothing.
            EXPECT_EQ(host.Notes().back(), test::RecordingHost::Note::Bar(bar.PerMille()));
            EXPECT_GE(bar.PerMille(), last);
            last = bar.PerMille();
        }
        EXPECT_EQ(host.Notes().size(), c.increments.size());
        EXPECT_EQ(bar.PerMille(), c.end);
    }
}

TEST(Progress, MeterTellsRateAndTimeLeft) {
    using namespace std::chrono_literals;
    TransferMeter meter;
    const auto t0 = TransferMeter::Clock::time_point{} + 1h;
    meter.Start(96000, t0);
    EXPECT_EQ(meter.Describe(), "0 of 96,000 bytes");
    meter.Update(9600, t0 + 10s);
    EXPECT_DOUBLE_EQ(meter.BytesPerSecond(), 960.0);
    EXPECT_EQ(meter.SecondsLeft(), 90);
    EXPECT_EQ(meter.Describe(), "9,600 of 96,000 bytes, 960 B/s, 1:30 left");

    // Bytes that only filled the driver's buffer do not make the line faster.
    meter.Start(96000, t0);
    meter.Update(12000, t0 + 1s);
    EXPECT_DOUBLE_EQ(meter.BytesPerSecond(), 960.0);
    EXPECT_EQ(meter.SecondsLeft(), 88);
}

}  // namespace
}  // namespace halvane
