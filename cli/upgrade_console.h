// The command line's side of the protocol: messages on standard error, stage
// texts and a progress bar on standard output.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "protocol/progress.h"
#include "protocol/upgrade_engine.h"

namespace halvane::cli {

class ConsoleHost final : public UpgradeHost {
public:
    // live: redraw one line in place (a terminal); otherwise print plain lines.
    explicit ConsoleHost(bool live);

    void ShowMessage(const std::string& text) override;
    void SendNotification(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) override;
    void ReportTransfer(int target, long long sent, long long total) override;

    int Result() const { return result_; }
    bool Ended() const { return ended_; }

private:
    void DrawBar(bool force);
    void EndLiveLine();

    bool live_;
    std::mutex mutex_;
    std::int32_t position_ = 0;
    ProgressState progress_;
    TransferMeter meter_;
    std::string stage_;
    int lastPlainTenth_ = -1;
    TransferMeter::Clock::time_point lastDraw_{};
    bool lineOpen_ = false;
    int result_ = 0;
    bool ended_ = false;
};

}  // namespace halvane::cli
