#include "wizard/wizard_host.h"

#include <wx/thread.h>

#include <chrono>
#include <future>
#include <memory>

#include "protocol/transfer_meter.h"
#include "widgets/message_box.h"
#include "wizard/view_internal.h"
#include "wizard/wizard_view.h"

namespace halvane {

void WizardHost::RunOnUiThread(const std::function<void()>& work) {
    if (closed_) return;
    if (wxIsMainThread()) {
        work();
        return;
    }
    // Shared with the queued call, so that a caller released by Close leaves
    // nothing behind that the call could still touch.
    struct Call {
        std::function<void()> work;
        std::promise<void> done;
    };
    auto call = std::make_shared<Call>();
    call->work = work;
    std::future<void> done = call->done.get_future();
    view_.CallAfter([this, call] {
        if (!closed_) call->work();
        call->done.set_value();
    });
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (closed_) return;
    }
}

void WizardHost::ShowMessage(const std::string& text) {
    // File names from a settings file written on Windows may be code-page bytes.
    RunOnUiThread([this, text] { ShowMessageBox(view_.Form(), view::ShownText(text)); });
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
    if (closed_) return;
    // Timed here, where the bytes went out, not when the window gets round to it.
    const auto at = TransferMeter::Clock::now();
    view_.CallAfter([this, sent, total, at] {
        if (!closed_) view_.OnImageBytesSent(sent, total, at);
    });
}

void WizardHost::StepEnded(UpgradeStep step, bool) {
    if (closed_) return;
    // The view joins the engine's thread there, so it must not wait for it here.
    view_.CallAfter([this, step] {
        if (!closed_) view_.OnStepEnded(step);
    });
}

}  // namespace halvane
