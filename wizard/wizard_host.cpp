#include "wizard/wizard_host.h"

#include <wx/thread.h>

#include <memory>
#include <utility>

#include "protocol/transfer_meter.h"
#include "widgets/message_box.h"
#include "wizard/view_internal.h"
#include "wizard/wizard_view.h"

namespace halvane {

void WizardHost::Close() {
    {
        const std::lock_guard lock(lifetime_->mutex);
        lifetime_->ended = true;
    }
    lifetime_->changed.notify_all();
}

std::function<void()> WizardHost::WhileAlive(std::function<void()> work) const {
    return [lifetime = lifetime_, work = std::move(work)] {
        {
            const std::lock_guard lock(lifetime->mutex);
            if (lifetime->ended) return;
        }
        work();
    };
}

void WizardHost::Post(std::function<void()> work) {
    view_.CallAfter(WhileAlive(std::move(work)));
}

void WizardHost::RunOnUiThread(std::function<void()> work) {
    if (wxIsMainThread()) {
        WhileAlive(std::move(work))();
        return;
    }
    // Shared with the queued call: a caller released by Close leaves nothing
    // behind that the call could still touch.
    auto done = std::make_shared<bool>(false);
    Post([lifetime = lifetime_, done, work = std::move(work)] {
        work();
        {
            const std::lock_guard lock(lifetime->mutex);
            *done = true;
        }
        lifetime->changed.notify_all();
    });
    std::unique_lock lock(lifetime_->mutex);
    lifetime_->changed.wait(lock, [&] { return *done || lifetime_->ended; });
}

void WizardHost::ShowMessage(const std::string& text) {
    // File names from a settings file written on Windows may be code-page bytes.
    RunOnUiThread([this, text] {
        view_.OnMessageShown(text);
        ShowMessageBox(view_.Form(), view::ShownText(text));
    });
}

void WizardHost::TargetStageBegan(int target, TargetStage stage) {
    RunOnUiThread([this, target, stage] { view_.OnTargetStageBegan(target, stage); });
}

void WizardHost::ProgressMoved(int perMille) {
    RunOnUiThread([this, perMille] { view_.OnProgressMoved(perMille); });
}

void WizardHost::DownloadEnded(int result) {
    // The engine's thread ends after this has returned; FinishDownload joins it.
    RunOnUiThread([this, result] { view_.OnDownloadEnd(result); });
}

void WizardHost::ImageBytesSent(long long sent, long long total) {
    // Timed here, where the bytes went out, not when the window gets round to it.
    const auto at = TransferMeter::Clock::now();
    Post([this, sent, total, at] { view_.OnImageBytesSent(sent, total, at); });
}

void WizardHost::StepEnded(UpgradeStep step, bool) {
    // The view joins the engine's thread there, so it must not wait for it here.
    Post([this, step] { view_.OnStepEnded(step); });
}

}  // namespace halvane
