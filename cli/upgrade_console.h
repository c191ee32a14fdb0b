// The command line's side of one upgrade: messages on standard error, the
// identity, stage texts and a progress bar on standard output.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "protocol/transfer_meter.h"
#include "protocol/upgrade_engine.h"

namespace halvane::cli {

class ConsoleHost final : public UpgradeHost {
public:
    // live: redraw one line in place (a terminal); otherwise print plain lines.
    explicit ConsoleHost(bool live);

    void ShowMessage(const std::string& text) override;
    void Identified(const InstrumentInfo& info) override;
    void TargetStageBegan(int target, TargetStage stage) override;
    void ProgressMoved(int perMille) override;
    void DownloadEnded(int result) override;
    void ImageBytesSent(long long sent, long long total) override;
    void StepEnded(UpgradeStep step, bool succeeded) override;

    // Run on the engine's thread as it ends.
    std::function<void()> onEnded;

private:
    void DrawBar(bool force);
    void EndLiveLine();

    bool live_;
    std::mutex mutex_;
    std::int32_t position_ = 0;
    TransferMeter meter_;
    int lastPlainTenth_ = -1;
    TransferMeter::Clock::time_point lastDraw_{};
    bool lineOpen_ = false;
};

}  // namespace halvane::cli
