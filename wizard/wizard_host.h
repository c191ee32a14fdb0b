// The engine's way into the window: message boxes and the download's course,
// handled by the user-interface thread while the caller waits; the image's
// pace and the end of a step, passed on without waiting.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "protocol/upgrade_engine.h"

namespace halvane {

class WizardView;

class WizardHost : public UpgradeHost {
public:
    explicit WizardHost(WizardView& view) : view_(view) {}
    ~WizardHost() override { Close(); }

    void ShowMessage(const std::string& text) override;
    void TargetStageBegan(int target, TargetStage stage) override;
    void ProgressMoved(int perMille) override;
    void DownloadEnded(int result) override;
    void ImageBytesSent(long long sent, long long total) override;
    void StepEnded(UpgradeStep step, bool succeeded) override;

    // From now on nothing reaches the view and no caller waits for it: the view
    // is going away while the engine may still run. On the user-interface thread.
    void Close();

private:
    // The view's life as seen from the engine's thread: everything queued to
    // the view holds it and runs only until Close ends it, which also releases
    // a caller waiting for queued work.
    struct Lifetime {
        std::mutex mutex;
        std::condition_variable changed;
        bool ended = false;
    };

    // `work` as it may run on the user-interface thread: only while the view lives.
    std::function<void()> WhileAlive(std::function<void()> work) const;
    // Queues `work` to the view without waiting.
    void Post(std::function<void()> work);
    // Runs `work` on the user-interface thread and returns once it is done or
    // the view has gone; from another thread it is queued and the caller waits.
    void RunOnUiThread(std::function<void()> work);

    WizardView& view_;
    const std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace halvane
