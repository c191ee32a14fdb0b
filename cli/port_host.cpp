/*
 * Passes an engine's callbacks on to one line of the board, chosen by the index given at
 * construction. Stages, progress and serial numbers are turned into the board's terms here;
 * locking and drawing are left to the board.
 */
#include "cli/port_host.h"

#include <algorithm>

#include "cli/port_board.h"
#include "protocol/messages.h"
#include "protocol/progress.h"

namespace halvane::cli {

void PortHost::ShowMessage(const std::string& text) {
    board_.Message(index_, text);
}

void PortHost::TargetStageBegan(int target, TargetStage stage) {
    board_.SetStage(index_, OneLine(TargetStageText(target, stage)), true);
}

void PortHost::ProgressMoved(int perMille) {
    // 437 per mille gives 4, which the board prints as 40%. Further calls within the same tenth
    // are dropped, and the initial -1 lets a first 0 through.
    const int tenth = std::clamp(perMille, 0, 1000) / 100;
    if (tenth == lastTenth_) return;
    lastTenth_ = tenth;
    board_.SetPosition(index_, tenth);
}

void PortHost::ImageBytesSent(long long sent, long long total) {
    board_.Transfer(index_, sent, total);
}

void PortHost::StageChanged(UpgradeStage stage) {
    switch (stage) {
        case UpgradeStage::CheckingImages:
            board_.SetStage(index_, "opening the images", false);
            break;
        case UpgradeStage::Connecting:
            board_.SetStage(index_, "connecting", true);
            break;
        case UpgradeStage::Downloading:
            board_.SetStage(index_, "downloading", false);
            break;
        // Other stages leave the line's text as it is.
        default:
            break;
    }
}

void PortHost::Identified(const InstrumentInfo& info) {
    board_.SetSerial(index_, info.serialNumber);
}

void PortHost::StepEnded(UpgradeStep, bool) {
    if (onEnded) onEnded();
}

}  // namespace halvane::cli
