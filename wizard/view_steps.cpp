// The steps: connect, choose the files, download, finished, and the way back
// to the first one.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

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

void WizardView::StartAfresh() {
    // A port still open is missing from the list until it is closed.
    ClosePort();
    for (const TargetControls& row : kTargetControls) {
        for (int id : {row.check, row.browse, row.path}) {
            if (auto* control = m_form->FindWindow(id)) control->Enable();
        }
    }
    for (StyledLabel* label : {m_headline, m_notice, m_message, m_progressCaption})
        label->ResetCaptionColor();
    for (StyledLabel* label : m_identity) label->ResetCaptionColor();
    m_progressPos = 0;
    m_progressBar->SetValue(0);
    SetStatusText(Text(IDS_READY));
}

int WizardView::ResetToConnectStep() {
    ClearMessages();
    m_headline->SetCaption(Text(IDS_HEADLINE));
    m_headline->SetCaptionColor(kBlue);
    m_headline->SetCaptionBold(true);
    m_headline->SetCaptionHeight(16);

    m_notice->SetCaption(Text(IDS_NOTICE_CONNECT));
    m_notice->SetCaptionBold(true);
    m_notice->SetCaptionHeight(14);
    m_notice->Blink(true);

    m_message->SetCaption(Text(IDS_MESSAGE_CONNECT));
    m_message->SetCaptionBold(true);
    m_message->SetCaptionHeight(12);

    m_start->SetLabel(Text(IDS_START));
    m_start->Enable();
    m_start->Update();
    m_back->Disable();
    m_back->Update();
    m_portList->Enable();
    m_portList->Update();

    ShowTargetControls(false);
    ClosePort();
    UpdateData(false);
    FitForm();
    FocusStart();
    return 1;
}

void WizardView::FocusStart() {
    if (m_start->IsEnabled()) {
        m_start->SetFocus();
        return;
    }
    // Nothing to start yet: the first target that can be ticked.
    for (const TargetControls& row : kTargetControls) {
        auto* box = Control<wxCheckBox>(m_form, row.check);
        if (box && box->IsShown() && box->IsEnabled()) {
            box->SetFocus();
            return;
        }
    }
}

void WizardView::SetUpSelectFiles() {
    m_start->SetLabel(Text(IDS_DOWNLOAD));
    m_start->Enable(m_settings.m_selectedMask != 0);
    m_back->Enable();
    for (std::size_t t = 0; t < kTargetControls.size(); ++t) {
        if (t >= m_settings.m_targetEnabled.size() || m_settings.m_targetEnabled[t] != "0")
            continue;
        for (int id :
             {kTargetControls[t].browse, kTargetControls[t].check, kTargetControls[t].path}) {
            if (auto* control = m_form->FindWindow(id)) control->Disable();
        }
    }
    m_portList->Disable();
    m_portList->Update();
    ShowTargetControls(true);
    m_message->SetCaption(Text(IDS_MESSAGE_SELECT));
    m_notice->SetCaption(Text(IDS_NOTICE_SELECT));
    m_notice->Blink(false);
    m_notice->SetCaptionColor(kBlack);
    for (std::size_t t = 0; t < m_settings.m_displayPath.size(); ++t)
        m_settings.m_displayPath[t] =
            t < m_settings.m_fileName.size() ? m_settings.m_fileName[t] : std::string();
    UpdateData(false);
    FitForm();
    FocusStart();
}

bool WizardView::Confirm() {
    const wxString text = Text(IDS_CONFIRM_TEXT);
    const wxString caption = Text(IDS_CONFIRM_CAPTION);
    return wxMessageBox(text, caption, wxOK | wxCANCEL, m_form) == wxOK;
}

void WizardView::OnStart() {
    switch (m_step) {
        case STEP_CONNECT:
            if (m_settings.m_manualDownload == 0 && m_settings.m_queryMode == 1 && !Confirm())
                return;
            // Once identified, OnIdentified goes on to the file choice.
            if (!IsConnecting()) IdentifyInstrument();
            return;
        case STEP_SELECT_FILES:
            if (m_settings.m_manualDownload != 0 && !Confirm()) return;
            if (StartDownload() == 1) m_step = STEP_DOWNLOADING;
            return;
        case STEP_FINISHED:
            ClosePort();
            if (WizardFrame* frame = Frame()) frame->Close();
            return;
        case STEP_DOWNLOADING:
            return;
    }
}

void WizardView::OnBack() {
    if (m_step != STEP_SELECT_FILES) return;
    ResetToConnectStep();
    m_step = STEP_CONNECT;
}

void WizardView::OnStartClicked(wxCommandEvent&) {
    OnStart();
}
void WizardView::OnBackClicked(wxCommandEvent&) {
    OnBack();
}

}  // namespace halvane