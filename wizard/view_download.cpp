// The download: the files handed to the engine, its progress, its end, its
// record and the pace of the image going out.
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/gauge.h>

#include <algorithm>

#include "protocol/host.h"
#include "protocol/messages.h"
#include "protocol/progress.h"
#include "res/dialogs.h"
#include "res/resource.h"
#include "settings/end_text.h"
#include "widgets/message_box.h"
#include "widgets/styled_label.h"
#include "wizard/view_internal.h"
#include "wizard/wizard_app.h"
#include "wizard/wizard_frame.h"
#include "wizard/wizard_view.h"

namespace halvane {

using namespace view;

void WizardView::StopWorker() {
    if (!recordPending_ || !engine_) return;
    // Only a forced close gets here while a download runs: it goes on to its end
    // (or its safe point, when interrupted) without the window, and the port is
    // closed only after it. Its record is kept all the same; there is no window
    // left to warn.
    host_.Close();
    engine_->Join();
    recordPending_ = false;
    sessionGuard_.reset();
    RecordDownload(shownResult_);
}

void WizardView::FinishDownload() {
    if (!recordPending_ || !engine_) return;
    engine_->Join();
    recordPending_ = false;
    sessionGuard_.reset();
    if (step_ == STEP_DOWNLOADING) {
        // No thread, or one that failed before the download could say how it
        // ended: shown like a worker's failure, its message, then a failed end
        // with the number the engine and halvane-cli give it (nothing was sent).
        OnMessageShown(LoadStringResource(IDS_WORKER_NOT_STARTED));
        if (!endWhenRecorded_) ShowMessageBox(form_, Text(IDS_WORKER_NOT_STARTED));
        OnDownloadEnd(IDS_WORKER_NOT_STARTED);
    }
    const std::optional<std::string> warning = RecordDownload(shownResult_);
    if (endWhenRecorded_) {
        // Nobody is left to read a warning: the program is ending. The record
        // goes to the history database with the next download.
        CallAfter([] { TheApp().EndBySignal(); });
        return;
    }
    SendHistory();
    if (warning) ShowMessageBox(form_, wxString::FromUTF8(*warning));
}

bool WizardView::InterruptDownload(bool now) {
    if (!recordPending_ || !engine_ || !engine_->Running()) return false;
    const bool bootloader = !now && engine_->CurrentTarget() == TARGET_BOOT;
    engine_->Interrupt(now);
    // Messages are kept for the record; nobody is left to answer a box.
    engine_->RequestStop();
    if (now) {
        // Stopping now takes a moment: wait here, even under a message box the
        // engine waits on (released by the host's closing), and keep the record.
        StopWorker();
        return false;
    }
    endWhenRecorded_ = true;
    SetStatusText(bootloader ? "The bootloader is being written: it is finished first, then "
                               "the window closes."
                             : "Stopping at the next safe point; the window then closes.");
    return true;
}

void WizardView::ReleasePort() {
    StopConnect();
    StopWorker();
    ClosePort();
}

int WizardView::StartDownload() {
    ReadChoices();
    if (!engine_) return 0;
    if (package_) {
        // The bytes checked as the package was loaded, and only into an
        // instrument it is for.
        engine_->SetTargets(packageRequest_.fileNames, packageRequest_.targetMask,
                            packageRequest_.mustFit);
    } else {
        const UpgradeRequest chosen = CheckedTargetsRequest(settings_);
        engine_->SetTargets(chosen.fileNames, chosen.targetMask);
    }
    // A damaged or missing image is found before anything is erased; the
    // engine has shown which and why.
    if (!engine_->CheckImages()) {
        FocusStart();
        return 0;
    }

    sentPackage_ = package_ ? std::optional(UpgradePackageOf(package_->package)) : std::nullopt;
    const bool started = startDownload_(*engine_);
    recordPending_ = true;
    if (started) sessionGuard_ = std::make_unique<SessionGuard>(*form_, kSessionGuardReason);
    // A thread that never started is recorded as the failed end it is shown as,
    // even when the window is closed before it is shown.
    shownResult_ = started ? std::nullopt : std::optional<int>(IDS_WORKER_NOT_STARTED);

    ClearMessages();
    lastMessage_.clear();
    ShowIdentity();  // which unit is being written stays in view
    notice_->SetCaption(Text(IDS_NOTICE_DOWNLOADING));
    notice_->Blink(true);
    message_->SetCaption(Text(IDS_MESSAGE_DOWNLOADING));
    FitForm();
    for (wxWindow* control : {static_cast<wxWindow*>(start_), static_cast<wxWindow*>(back_)})
        control->Disable();
    for (const TargetControls& row : kTargetControls) {
        if (auto* control = form_->FindWindow(row.browse)) control->Disable();
    }
    for (const TargetControls& row : kTargetControls) {
        if (auto* control = form_->FindWindow(row.check)) control->Disable();
    }
    if (auto* control = form_->FindWindow(IDC_PACKAGE)) control->Disable();
    if (WizardFrame* frame = Frame()) frame->EnableClose(false);
    exitEnabled_ = false;
    progressBar_->SetRange(1000);
    progressPos_ = 0;
    barFailed_ = false;
    meter_ = TransferMeter();

    if (!started) CallAfter(&WizardView::FinishDownload);
    return 1;
}

void WizardView::OnTargetStageBegan(int target, TargetStage stage) {
    message_->SetCaption(ShownText(TargetStageText(target, stage)));
    FitForm();
}

void WizardView::OnProgressMoved(int perMille) {
    progressPos_ = perMille;
    progressBar_->SetValue(std::clamp(progressPos_, 0, 1000));
}

void WizardView::ShowBarAtEnd(bool success) {
    if (success) progressPos_ = 1000;
    barFailed_ = !success;
    progressBar_->SetValue(std::clamp(progressPos_, 0, 1000));
    if (barFailed_) {
        progressCaption_->SetCaption(wxString::Format("The download stopped at %d %%.",
                                                      std::clamp(progressPos_, 0, 1000) / 10));
        progressCaption_->SetCaptionColor(kRed);
    }
    // GTK works out the bar's fill when it next lays the window out; a paint
    // forced before that (an Update of any control of the window) draws the
    // old fill, and nothing redraws it after. So nothing is forced here, and
    // once the window has handled this the bar is drawn once more.
    progressBar_->Refresh();
    form_->Refresh();  // the frame of a failed bar
    CallAfter([this] {
        if (step_ == STEP_FINISHED && progressBar_) progressBar_->Refresh();
    });
}

void WizardView::OnFormPaint(wxPaintEvent&) {
    wxPaintDC dc(form_);
    if (!barFailed_ || !progressBar_) return;
    const wxColour red = ReadableShade(kRed, form_->GetBackgroundColour());
    dc.SetPen(wxPen(red, 2));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(progressBar_->GetRect().Inflate(2));
}

void WizardView::OnDownloadEnd(int result) {
    shownResult_ = result;
    if (WizardFrame* frame = Frame()) frame->EnableClose(true);
    exitEnabled_ = true;
    ClearMessages();
    ShowIdentity();  // which unit passed or failed
    ShowBarAtEnd(result == 0);
    const DownloadEndText text = DownloadEndTextFor(result, settings_);
    const auto colour = result == 0 ? kBlack : kRed;
    notice_->SetCaption(ShownText(text.notice));
    notice_->Blink(false);
    notice_->SetCaptionColor(colour);
    message_->SetCaption(ShownText(text.message));
    message_->SetCaptionColor(colour);
    if (result != 0) {
        // The reason stays once its box is closed, with what to do about it.
        wxString reason = ShownText(OneLine(lastMessage_));
        if (const std::string advice = ExplainResult(result).advice; !advice.empty())
            reason += (reason.empty() ? "" : "\n") + wxString::FromUTF8(advice);
        reason_->SetCaption(reason);
        reason_->SetCaptionColor(colour);
    }
    start_->SetLabel(WithMnemonic(Text(IDS_EXIT)));
    start_->Enable();
    back_->Disable();
    std::optional<std::string> saveFailure;
    if (result == 0) saveFailure = SaveSettings(settings_);
    if (step_ == STEP_DOWNLOADING) step_ = STEP_FINISHED;
    FitForm();
    SetStatusText(Text(IDS_READY));
    FocusStart();
    // The result stands; the user must still learn that the choices were lost.
    if (saveFailure) ShowMessageBox(form_, ShownText(*saveFailure));
}

void WizardView::OnImageBytesSent(long long sent, long long total,
                                  TransferMeter::Clock::time_point at) {
    if (step_ != STEP_DOWNLOADING) return;
    meter_.Record(sent, total, at);
    // The message line names the target; the pane is too narrow for both.
    const std::string pace = meter_.Describe();
    if (total > 0 && sent >= total) {
        // The instrument may take a while yet to write what it has received.
        SetStatusText("All " + ShownText(pace.substr(0, pace.find(' '))) +
                      " bytes sent; instrument writing");
        return;
    }
    SetStatusText(ShownText(pace));
}

}  // namespace halvane
