// The engine's way into the window: message boxes and the download's course,
// handled by the user-interface thread while the caller waits; the image's
// pace and the end of a step, passed on without waiting.
#pragma once

#include <atomic>
#include <functional>

#include "protocol/upgrade_engine.h"

namespace halvane {

class WizardView;

class WizardHost : public UpgradeHost {
public:
    explicit WizardHost(WizardView& view) : view_(view) {}

    void ShowMessage(const std::string& text) override;
    void TargetStageBegan(int target, TargetStage stage) override;
    void ProgressMoved(int perMille) override;
    void DownloadEnded(int result) override;
    void ImageBytesSent(long long sent, long long total) override;
    void StepEnded(UpgradeStep step, bool succeeded) override;

    // From now on nothing reaches the view and no caller waits for it: the view
    // is going away while the engine may still run.
    void Close() { closed_ = true; }
    bool IsClosed() const { return closed_; }

private:
    // Runs `work` on the user-interface thread and returns once it is done; from
    // another thread it is queued to the view and the caller waits.
    void RunOnUiThread(const std::function<void()>& work);

    WizardView& view_;
    std::atomic<bool> closed_{false};
};

}  // namespace halvane
