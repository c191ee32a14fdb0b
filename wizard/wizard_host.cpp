#include "wizard/wizard_host.h"

#include "protocol/transfer_meter.h"
#include "widgets/message_box.h"
#include "wizard/view_internal.h"
#include "wizard/wizard_view.h"

namespace halvane {

WizardHost::WizardHost(WizardView& view) : view_(view), queue_(view) {}

void WizardHost::ShowMessage(const std::string& text) {
    // File names from a settings file written on Windows may be code-page bytes.
    queue_.RunAndWait([this, text] {
        view_.OnMessageShown(text);
        ShowMessageBox(view_.Form(), view::ShownText(text));
    });
}

void WizardHost::TargetStageBegan(int target, TargetStage stage) {
    queue_.RunAndWait([this, target, stage] { view_.OnTargetStageBegan(target, stage); });
}

void WizardHost::ProgressMoved(int perMille) {
    queue_.RunAndWait([this, perMille] { view_.OnProgressMoved(perMille); });
}

void WizardHost::DownloadEnded(int result) {
    // The engine's thread ends after this has returned; FinishDownload joins it.
    queue_.RunAndWait([this, result] { view_.OnDownloadEnd(result); });
}

void WizardHost::ImageBytesSent(long long sent, long long total) {
    // Timed here, where the bytes went out, not when the window gets round to it.
    const auto at = TransferMeter::Clock::now();
    queue_.Post([this, sent, total, at] { view_.OnImageBytesSent(sent, total, at); });
}

void WizardHost::StepEnded(UpgradeStep step, bool) {
    // The view joins the engine's thread there, so it must not wait for it here.
    queue_.Post([this, step] { view_.OnStepEnded(step); });
}

}  // namespace halvane
