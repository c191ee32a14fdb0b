// The port list: filled from the ports there are, followed as they come and go,
// and the chosen one named in the status bar.
#include <wx/listbox.h>

#include <cstdlib>

#include "serial/port_names.h"
#include "wizard/view_internal.h"
#include "wizard/wizard_frame.h"
#include "wizard/wizard_view.h"

namespace halvane::view {

// The folders whose links name ports, besides the built-in device table.
std::vector<std::string> PortFolders() {
    if (const char* dir = std::getenv("HALVANE_PORT_DIR")) return {dir};
    return {UserPortFolder()};
}

}  // namespace halvane::view

namespace halvane {

using namespace view;

void WizardView::RefreshPortList() {
    if (!m_portList) return;
    int found = 0;
    CommEnumPorts(m_portNumbers.data(), kPortSlots, found);
    for (int i = static_cast<int>(m_portList->GetCount()) - 1; i >= 0; --i)
        m_portList->Delete(static_cast<unsigned>(i));
    for (int k = 0; k < found; ++k)
        m_portList->Append(wxString("COM") + m_portNumbers[static_cast<std::size_t>(k)].data());
    if (found > 0) {
        m_portName = m_portList->GetString(0);
        m_portList->SetSelection(0);
    } else {
        m_portName.clear();
    }
    UpdatePortPane();
    // An empty list because every device is closed to this user must say so, or the
    // instrument just seems to be missing.
    const std::vector<std::string> denied = CommDeniedPorts();
    if (WizardFrame* frame = Frame(); frame && found == 0 && !denied.empty()) {
        frame->SetStatusText(Narrow(std::to_string(denied.size()) +
                                    " serial port(s) could not be opened for lack of access. " +
                                    kSerialPermissionHint),
                             WizardFrame::PANE_MESSAGE);
    }
}

void WizardView::OnPortListActivated(wxCommandEvent&) {
    // Enter or a double click on a port: Start.
    if (m_step == STEP_CONNECT) OnStart();
}

void WizardView::OnPortListSelChange(wxCommandEvent&) {
    const int index = m_portList->GetSelection();
    if (index == wxNOT_FOUND) return;
    m_portName = m_portList->GetString(static_cast<unsigned>(index));
    UpdatePortPane();
}

void WizardView::UpdatePortPane() {
    WizardFrame* frame = Frame();
    if (!frame) return;
    if (m_portName.empty()) {
        frame->SetPortPane(wxString());
        return;
    }
    const std::string device = PortDevicePath(m_portName.utf8_string());
    frame->SetPortPane(device.empty() ? m_portName : m_portName + ": " + Narrow(device));
}

int WizardView::ClosePort() {
    // Never under a connection or a download still running.
    if (m_engine && !m_connecting && !m_engine->Running()) m_engine->ClosePort();
    return 0;
}

}  // namespace halvane