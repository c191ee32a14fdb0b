// Connecting and identifying, off the user-interface thread: the window stays
// responsive, greyed and busy, until the instrument has answered or given up.
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/utils.h>

#include "app/label.h"
#include "app/message_box.h"
#include "protocol/protocol.h"
#include "res/dialogs.h"
#include "res/resource.h"
#include "serial/port_names.h"
#include "wizard/kestrano_view.h"
#include "wizard/view_internal.h"

namespace halvane {

using namespace view;

int CKestranoView::IdentifyInstrument() {
    m_start->Disable();
    m_portList->Disable();
    m_busy = std::make_unique<wxBusyCursor>();
    m_stopConnect = false;
    m_identified = {};
    const std::string portName = m_portName.utf8_string();
    const std::int32_t timeoutMs = m_settings.m_timeoutMs;
    // The view outlives the thread: closing it stops and joins the thread first.
    m_connect = std::thread([this, portName, timeoutMs] {
        Identified found;
        found.result = halvane::IdentifyInstrument(found.port, portName, timeoutMs, m_host,
                                                   found.messageId, found.info, &m_stopConnect);
        if (found.result != 1) {
            // Kept per thread: only this one knows why the port did not open.
            found.openFailure = CommLastOpenFailure();
            found.openError = CommLastOpenError();
        }
        m_identified = std::move(found);
        if (!m_stopConnect) CallAfter(&CKestranoView::OnIdentified);
    });
    return 1;
}

void CKestranoView::OnIdentified() {
    // A connection stopped by the window's closing has nothing more to say.
    if (!m_connect.joinable() || m_stopConnect) return;
    m_connect.join();
    m_busy.reset();
    m_start->Enable();
    m_portList->Enable();
    const Identified found = std::exchange(m_identified, {});
    if (found.result != 1) {
        m_portHandle = INVALID_COMM_HANDLE;
        ShowError(IDC_MESSAGE, found.messageId);
        // A user outside the dialout group can do something about this one.
        if (found.messageId == IDS_CANNOT_CONNECT &&
            found.openFailure == PortOpenError::Permission) {
            ShowMessageBox(m_form, Narrow(found.openError + "\n\n" + kSerialPermissionHint));
        }
        FocusStart();
        return;
    }
    m_portHandle = found.port;
    m_instrumentInfo = found.info;
    m_identity[0]->SetCaption(Narrow(found.info.manufacturerText));
    m_identity[1]->SetCaption(Narrow(found.info.modelText));
    m_identity[2]->SetCaption(Narrow(found.info.serialNumberText));
    m_identity[3]->SetCaption(Narrow(found.info.bootloaderVersionText));
    SetUpSelectFiles();
    m_step = STEP_SELECT_FILES;
    if (m_settings.m_manualDownload == 0 && m_settings.m_selectedMask != 0) {
        // Goes on into the download once this has been handled.
        wxCommandEvent click(wxEVT_BUTTON, IDC_START);
        click.SetEventObject(m_start);
        wxPostEvent(m_start->GetEventHandler(), click);
    }
}

void CKestranoView::StopConnect() {
    if (!m_connect.joinable()) return;
    // Its wait for the identity ends at its next poll, and a failure message it
    // would show is dropped: nothing reaches a window that is going away.
    m_stopConnect = true;
    m_host.Close();
    m_connect.join();
    if (m_identified.port != INVALID_COMM_HANDLE) CommClose(m_identified.port);
    m_identified = {};
    m_busy.reset();
}

}  // namespace halvane
