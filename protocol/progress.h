// What a download shows of its progress: the message line of each target's
// stage, and the bar of the whole download.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/host.h"

namespace halvane {

// "[Bootloader]:" ... "[ExtSensor]:", empty for -1, "[???]:" for anything else.
std::string TargetPrefix(std::int32_t target);

// The message line while a target's stage runs: its prefix, a blank and the
// stage, "[MainFirm]: Erase target area... " or "[MainFirm]: mot data writing... ".
std::string TargetStageText(std::int32_t target, TargetStage stage);

// The bar of one download, in thousandths of the whole. Its shares add up to
// 1000 for one target: 100 before the first target, and per target 300 after
// the erase, at most 500 for the data and 100 after the write result. Each share
// is divided by the number of selected targets and the remainder dropped, so
// the bar may stop short of 1000 until the end sets it full. Every share moves
// the host's bar.
class DownloadBar {
public:
    DownloadBar(ProtocolHost& host, std::uint32_t selectedTargets)
        : host_(host), divisor_(selectedTargets) {}

    // Adds one share; while no target is selected nothing is added.
    void Advance(std::int64_t share);
    std::int32_t PerMille() const { return perMille_; }

private:
    ProtocolHost& host_;
    std::uint32_t divisor_;
    std::int32_t perMille_ = 0;
};

}  // namespace halvane
