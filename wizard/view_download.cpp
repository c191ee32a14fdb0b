// The download: the files handed to the engine, its progress, its end, its
// record and the pace of the image going out.
#include <wx/button.h>
#include <wx/gauge.h>

#include <algorithm>

#include "protocol/protocol.h"
#include "res/dialogs.h"
#include "res/resource.h"
#include "widgets/message_box.h"
#include "widgets/styled_label.h"
#include "wizard/view_internal.h"
#include "wizard/wizard_frame.h"
#include "wizard/wizard_view.h"

namespace halvane {

using namespace view;

void WizardView::StopWorker() {
    if (!m_recordPending || !m_engine) return;
    // Only a forced close gets here while a download runs: it goes on to its end
    // without the window, and the port is closed only after it. Its record is
    // kept all the same; there is no window left to warn.
    m_host.Close();
    m_engine->Join();
    m_recordPending = false;
    RecordDownload(m_shownResult);
}

void WizardView::FinishDownload() {
    if (!m_recordPending || !m_engine) return;
    m_engine->Join();
    m_recordPending = false;
    if (m_step == STEP_DOWNLOADING) {
        // No thread, or one that failed before the download could say how it
        // ended: shown like a worker's failure, its message, then a failed end.
        ShowMessageBox(m_form, Text(IDS_WORKER_NOT_STARTED));
        OnDownloadEnd(PROTO_SEND_FAILED);
    }
    if (const std::optional<std::string> warning = RecordDownload(m_shownResult))
        ShowMessageBox(m_form, wxString::FromUTF8(*warning));
}

int WizardView::StartDownload() {
    UpdateData(true);
    std::array<std::string, kTargetCount> files{};
    for (std::size_t t = 0; t < files.size(); ++t) {
        if (m_settings.m_checked[t] == 1 && t < m_settings.m_fileName.size())
            files[t] = m_settings.m_fileName[t];
    }
    if (!m_engine) return 0;
    m_engine->SetTargets(files, m_settings.m_selectedMask, m_settings.m_targetCount);
    // A damaged or missing image is found before anything is erased; the
    // engine has shown which and why.
    if (!m_engine->CheckImages()) {
        FocusStart();
        return 0;
    }

    const bool started = m_startDownload(*m_engine);
    m_recordPending = true;
    // A thread that never started is recorded as the failed end it is shown as,
    // even when the window is closed before it is shown.
    m_shownResult = started ? std::nullopt : std::optional<int>(PROTO_SEND_FAILED);

    ClearMessages();
    m_notice->SetCaption(Text(IDS_NOTICE_DOWNLOADING));
    m_notice->Blink(true);
    m_message->SetCaption(Text(IDS_MESSAGE_DOWNLOADING));
    FitForm();
    for (wxWindow* control : {static_cast<wxWindow*>(m_start), static_cast<wxWindow*>(m_back)})
        control->Disable();
    for (const TargetControls& row : kTargetControls) {
        if (auto* control = m_form->FindWindow(row.browse)) control->Disable();
    }
    for (const TargetControls& row : kTargetControls) {
        if (auto* control = m_form->FindWindow(row.check)) control->Disable();
    }
    if (WizardFrame* frame = Frame()) frame->EnableClose(false);
    m_exitEnabled = false;
    m_progressBar->SetRange(1000);
    m_progressPos = 0;
    m_meter = TransferMeter();

    if (!started) CallAfter(&WizardView::FinishDownload);
    return 1;
}

int WizardView::OnDownloadProgress(std::int64_t code, std::int64_t value) {
    const ProgressChange change = m_progressState.Apply(code, value, m_progressPos);
    if (change.message) {
        m_message->SetCaption(Narrow(*change.message));
        FitForm();
    }
    if (change.positionChanged) m_progressBar->SetValue(std::clamp(m_progressPos, 0, 1000));
    return 1;
}

int WizardView::OnDownloadEnd(std::int64_t result) {
    m_shownResult = static_cast<int>(result);
    m_progressBar->SetValue(1000);
    if (WizardFrame* frame = Frame()) frame->EnableClose(true);
    m_exitEnabled = true;
    ClearMessages();
    if (result == 0) {
        m_notice->SetCaption(Text(IDS_NORMAL_TERMINATION));
        m_notice->Blink(false);
        m_notice->SetCaptionColor(kBlack);
        m_message->SetCaption(Narrow(m_settings.m_successLabel));
        m_message->SetCaptionColor(kBlack);
    } else {
        m_notice->SetCaption(Text(IDS_ABNORMAL_TERMINATION));
        m_notice->Blink(false);
        m_notice->SetCaptionColor(kRed);
        m_message->SetCaption(Narrow(m_settings.m_errorLabel) +
                              wxString::Format(" (%d)", static_cast<int>(result)));
        m_message->SetCaptionColor(kRed);
    }
    m_start->SetLabel(Text(IDS_EXIT));
    m_start->Enable();
    m_start->Update();
    m_back->Disable();
    m_back->Update();
    std::optional<std::string> saveFailure;
    if (result == 0) saveFailure = SaveSettings(m_settings);
    if (m_step == STEP_DOWNLOADING) m_step = STEP_FINISHED;
    FitForm();
    SetStatusText(Text(IDS_READY));
    FocusStart();
    // The result stands; the user must still learn that the choices were lost.
    if (saveFailure) ShowMessageBox(m_form, Narrow(*saveFailure));
    return 1;
}

void WizardView::OnTransfer(int, long long sent, long long total,
                            TransferMeter::Clock::time_point at) {
    if (m_step != STEP_DOWNLOADING) return;
    if (sent == 0) {
        m_meter.Start(total, at);
    } else {
        m_meter.Update(sent, at);
    }
    // The message line names the target; the pane is too narrow for both.
    const std::string pace = m_meter.Describe();
    if (total > 0 && sent >= total) {
        // The instrument may take a while yet to write what it has received.
        SetStatusText("All " + Narrow(pace.substr(0, pace.find(' '))) +
                      " bytes sent; instrument writing");
        return;
    }
    SetStatusText(Narrow(pace));
}

long WizardView::HandleNotification(std::uint32_t message, std::int64_t wParam,
                                    std::int64_t lParam) {
    if (message == WM_DOWNLOAD_PROGRESS) return OnDownloadProgress(wParam, lParam);
    if (message != WM_DOWNLOAD_END) return 0;
    // The engine's thread ends after this has returned; FinishDownload joins it.
    return OnDownloadEnd(wParam);
}

}  // namespace halvane