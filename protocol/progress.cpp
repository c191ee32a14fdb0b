/*
 * Words the message line of a target's stage and adds up a download's shares in thousandths,
 * telling the host each new sum.
 */
#include "protocol/progress.h"

#include "protocol/targets.h"

namespace halvane {

std::string TargetPrefix(std::int32_t target) {
    if (target == -1) return "";
    if (target < 0 || target >= kTargetCount) return "[???]:";
    return Target(target).prefix;
}

std::string TargetStageText(std::int32_t target, TargetStage stage) {
    return TargetPrefix(target) +
           (stage == TargetStage::Erase ? " Erase target area... " : " mot data writing... ");
}

void DownloadBar::Advance(std::int64_t share) {
    if (divisor_ != 0) {
        // With three targets a share of 100 adds 33, so three such shares make 99.
        perMille_ += static_cast<std::int32_t>(static_cast<std::uint32_t>(share) / divisor_);
    }
    host_.ProgressMoved(perMille_);
}

}  // namespace halvane
