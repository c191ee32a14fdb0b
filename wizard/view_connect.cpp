// Connecting and identifying, off the user-interface thread: the window stays
// responsive, greyed and busy, until the instrument has answered or given up.
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/utils.h>

#include "protocol/protocol.h"
#include "res/dialogs.h"
#include "res/resource.h"
#include "serial/port_names.h"
#include "widgets/message_box.h"
#include "widgets/styled_label.h"
#include "wizard/view_internal.h"
#include "wizard/wizard_view.h"

namespace halvane {

using namespace view;

int WizardView::IdentifyInstrument() {
    // A new connection is a new engine: nothing of the instrument before it stays.
    m_engine.reset();
    UpgradeRequest request;
    request.port = m_portName.utf8_string();
    request.limits = {.timeoutMs = m_settings.m_timeoutMs, .chunkSize = m_settings.m_fileReadSize};
    m_engine = std::make_unique<UpgradeEngine>(std::move(request), m_host);
    m_start->Disable();
    m_portList->Disable();
    m_busy = std::make_unique<wxBusyCursor>();
    m_connecting = true;
    if (!m_engine->Start(UpgradeStep::Connect)) {
        m_connecting = false;
        m_busy.reset();
        m_engine.reset();
        m_start->Enable();
        m_portList->Enable();
        ShowError(IDC_MESSAGE, IDS_CANNOT_CONNECT);
        FocusStart();
        return 0;
    }
    return 1;
}

void WizardView::OnStepEnded(UpgradeStep step) {
    if (step == UpgradeStep::Connect) {
        OnIdentified();
    } else {
        FinishDownload();
    }
}

void WizardView::OnIdentified() {
    if (!m_connecting || !m_engine) return;
    m_engine->Join();
    m_connecting = false;
    m_busy.reset();
    m_start->Enable();
    m_portList->Enable();
    const std::optional<InstrumentInfo>& info = m_engine->Identity();
    if (!info) {
        const UpgradeOutcome& outcome = m_engine->Outcome();
        // 0: the engine's thread gave up before it could say why.
        const int messageId =
            m_engine->ConnectMessageId() != 0 ? m_engine->ConnectMessageId() : IDS_CANNOT_CONNECT;
        const bool askForAccess =
            messageId == IDS_CANNOT_CONNECT && outcome.openFailure == PortOpenError::Permission;
        const std::string openError = outcome.openError;
        m_engine.reset();
        ShowError(IDC_MESSAGE, messageId);
        // A user outside the dialout group can do something about this one.
        if (askForAccess)
            ShowMessageBox(m_form, Narrow(openError + "\n\n" + kSerialPermissionHint));
        FocusStart();
        return;
    }
    m_identity[0]->SetCaption(Narrow(info->manufacturerText));
    m_identity[1]->SetCaption(Narrow(info->modelText));
    m_identity[2]->SetCaption(Narrow(info->serialNumberText));
    m_identity[3]->SetCaption(Narrow(info->bootloaderVersionText));
    SetUpSelectFiles();
    m_step = STEP_SELECT_FILES;
    if (m_settings.m_manualDownload == 0 && m_settings.m_selectedMask != 0) {
        // Goes on into the download once this has been handled.
        wxCommandEvent click(wxEVT_BUTTON, IDC_START);
        click.SetEventObject(m_start);
        wxPostEvent(m_start->GetEventHandler(), click);
    }
}

void WizardView::StopConnect() {
    if (!m_connecting) return;
    // Its wait for the identity ends at its next poll, and a failure message it
    // would show is dropped: nothing reaches a window that is going away.
    m_engine->RequestStop();
    m_host.Close();
    m_engine.reset();  // joins the thread and closes the port
    m_connecting = false;
    m_busy.reset();
}

}  // namespace halvane
