// The host of one port's engine with --json: what the engine tells becomes that
// port's events.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "cli/json_events.h"
#include "protocol/upgrade_engine.h"

namespace halvane::cli {

class JsonHost final : public UpgradeHost {
public:
    JsonHost(JsonEvents& events, std::string port) : events_(events), port_(std::move(port)) {}

    void ShowMessage(const std::string& text) override;
    void StageChanged(UpgradeStage stage) override;
    void Identified(const InstrumentInfo& info) override;
    void TargetBegan(int target, int selectedTargets) override;
    void TargetStageBegan(int target, TargetStage stage) override;
    void ImageBytesSent(long long sent, long long total) override;
    void DownloadEnded(int result) override;
    void StepEnded(UpgradeStep step, bool succeeded) override;

    // Run on the engine's thread as it ends.
    std::function<void()> onEnded;

private:
    using Clock = std::chrono::steady_clock;

    // The bytes sent of the current target, if more went out than was told.
    void TellProgress();

    JsonEvents& events_;
    const std::string port_;
    // Touched only on the engine's thread.
    int target_ = -1;
    long long sent_ = -1;  // the most that went out of the current target
    long long told_ = -1;  // the most told of it
    long long total_ = 0;
    Clock::time_point toldAt_{};
};

}  // namespace halvane::cli
