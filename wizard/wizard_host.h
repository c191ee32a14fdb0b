// The engine's way into the window: message boxes and the download's course,
// handled by the user-interface thread while the caller waits; the image's
// pace and the end of a step, passed on without waiting.
#pragma once

#include "protocol/upgrade_engine.h"
#include "wizard/ui_queue.h"

namespace halvane {

class WizardView;

class WizardHost : public UpgradeHost {
public:
    explicit WizardHost(WizardView& view);
    ~WizardHost() override { Close(); }

    void ShowMessage(const std::string& text) override;
    void TargetStageBegan(int target, TargetStage stage) override;
    void ProgressMoved(int perMille) override;
    void DownloadEnded(int result) override;
    void ImageBytesSent(long long sent, long long total) override;
    void StepEnded(UpgradeStep step, bool succeeded) override;

    // From now on nothing reaches the view and no caller waits for it: the view
    // is going away while the engine may still run. On the user-interface thread.
    void Close() { queue_.Close(); }

private:
    WizardView& view_;
    UiQueue queue_;
};

}  // namespace halvane
