// The host of one port's engine among several upgrades at once: what the
// engine tells goes to that port's line of the board.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "protocol/upgrade_engine.h"

namespace halvane::cli {

class PortBoard;

class PortHost final : public UpgradeHost {
public:
    PortHost(PortBoard& board, std::size_t index) : board_(board), index_(index) {}

    void ShowMessage(const std::string& text) override;
    void TargetStageBegan(int target, TargetStage stage) override;
    void ProgressMoved(int perMille) override;
    void ImageBytesSent(long long sent, long long total) override;
    void StageChanged(UpgradeStage stage) override;
    void Identified(const InstrumentInfo& info) override;
    void StepEnded(UpgradeStep step, bool succeeded) override;

    // Run on the engine's thread as it ends.
    std::function<void()> onEnded;

private:
    PortBoard& board_;
    std::size_t index_;
    int lastTenth_ = -1;  // touched only on the engine's thread
};

}  // namespace halvane::cli
