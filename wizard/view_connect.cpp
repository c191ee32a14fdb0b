// Connecting and identifying, off the user-interface thread: the window stays
// responsive, greyed and busy, until the instrument has answered or given up.
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/utils.h>

#include "protocol/entry.h"
#include "res/dialogs.h"
#include "res/resource.h"
#include "serial/port_names.h"
#include "widgets/message_box.h"
#include "widgets/styled_label.h"
#include "wizard/view_internal.h"
#include "wizard/wizard_view.h"

namespace halvane {

using namespace view;

void WizardView::IdentifyInstrument() {
    // A new connection is a new engine: nothing of the instrument before it stays.
    engine_.reset();
    // What to send is chosen once connected (StartDownload).
    UpgradeRequest request;
    request.port = portName_.utf8_string();
    request.limits = CheckedTargetsRequest(settings_).limits;
    engine_ = std::make_unique<UpgradeEngine>(std::move(request), host_);
    start_->Disable();
    portList_->Disable();
    busy_ = std::make_unique<wxBusyCursor>();
    connecting_ = true;
    if (!engine_->Start(UpgradeStep::Connect)) {
        connecting_ = false;
        busy_.reset();
        engine_.reset();
        start_->Enable(portList_->GetCount() > 0);
        portList_->Enable();
        ShowError(IDC_MESSAGE, IDS_CANNOT_CONNECT);
        FocusStart();
        return;
    }
    // Nothing of an earlier try stays: the instrument may answer only after
    // the whole time limit.
    ClearMessages();
    message_->SetCaption("Connecting to " + portName_ + wxString::FromUTF8("\u2026"));
    FitForm();
    message_->Update();
}

void WizardView::ShowIdentity() {
    const std::optional<InstrumentInfo> info =
        engine_ && !connecting_ ? engine_->Identity() : std::nullopt;
    if (!info) return;
    identity_[0]->SetCaption(ShownText(info->manufacturerText));
    identity_[1]->SetCaption(ShownText(info->modelText));
    identity_[2]->SetCaption(ShownText(info->serialNumberText));
    identity_[3]->SetCaption(ShownText(info->bootloaderVersionText));
}

void WizardView::OnStepEnded(UpgradeStep step) {
    if (step == UpgradeStep::Connect) {
        OnIdentified();
    } else {
        FinishDownload();
    }
}

void WizardView::OnIdentified() {
    if (!connecting_ || !engine_) return;
    engine_->Join();
    connecting_ = false;
    busy_.reset();
    start_->Enable();
    portList_->Enable();
    const std::optional<InstrumentInfo>& info = engine_->Identity();
    if (!info) {
        const UpgradeOutcome& outcome = engine_->Outcome();
        // 0: the engine's thread gave up before it could say why.
        const int messageId =
            engine_->ConnectMessageId() != 0 ? engine_->ConnectMessageId() : IDS_CANNOT_CONNECT;
        const bool askForAccess =
            messageId == IDS_CANNOT_CONNECT && outcome.openFailure == PortOpenError::Permission;
        const std::string openError = outcome.openError;
        const std::string detail = ConnectionFailureDetail(outcome);
        engine_.reset();
        ShowError(IDC_MESSAGE, messageId);
        // A port that went while connecting leaves nothing to start.
        if (portList_->GetCount() == 0) start_->Disable();
        // Who holds the port, or what answered instead of the bootloader: in a
        // box, where a line of any length is shown whole.
        if (!detail.empty()) ShowMessageBox(form_, ShownText(detail));
        // A user outside the dialout group can do something about this one.
        if (askForAccess)
            ShowMessageBox(form_, ShownText(openError + "\n\n" + kSerialPermissionHint));
        FocusStart();
        return;
    }
    ShowIdentity();
    SetUpSelectFiles();
    step_ = STEP_SELECT_FILES;
    if (settings_.manualDownload == 0 && (package_ || settings_.selectedMask != 0)) {
        // Goes on into the download once this has been handled.
        wxCommandEvent click(wxEVT_BUTTON, IDC_START);
        click.SetEventObject(start_);
        wxPostEvent(start_->GetEventHandler(), click);
    }
}

void WizardView::StopConnect() {
    if (!connecting_) return;
    // Its wait for the identity ends at its next poll, and a failure message it
    // would show is dropped: nothing reaches a window that is going away.
    engine_->RequestStop();
    host_.Close();
    engine_.reset();  // joins the thread and closes the port
    connecting_ = false;
    busy_.reset();
}

}  // namespace halvane
