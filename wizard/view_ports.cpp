// The port list: filled from the ports there are, followed as they come and go,
// and the chosen one named in the status bar.
#include <wx/button.h>
#include <wx/listbox.h>

#include <algorithm>

#include "res/resource.h"
#include "serial/port_identity.h"
#include "serial/port_names.h"
#include "widgets/styled_label.h"
#include "wizard/view_internal.h"
#include "wizard/wizard_frame.h"
#include "wizard/wizard_view.h"

namespace halvane::view {

// A port without a USB identity shows its COM name alone.
wxString PortListLine(const PortIdentity& port) {
    wxString line = wxString::FromUTF8(port.port);
    const std::string description = PortShortDescription(port);
    if (port.vid && !description.empty())
        line += wxString::FromUTF8("  \u2013  ") + ShownText(description);
    return line;
}

// Serial number and place on the hubs stay the same whatever the order the
// adapters were plugged in.
std::string PortPaneText(const PortIdentity& port) {
    std::string text = port.device.empty() ? port.port : port.port + ": " + port.device;
    if (port.serial) text += ", serial " + *port.serial;
    if (port.location) text += ", at " + *port.location;
    return text;
}

}  // namespace halvane::view

namespace halvane {

using namespace view;

void WizardView::RefreshPortList() {
    if (!portList_) return;
    const PortListing listing = CommEnumPorts(portNumbers_.data(), kPortSlots);
    const int found = listing.found;
    std::vector<std::string> names;
    for (int k = 0; k < found; ++k)
        names.push_back(std::string("COM") + portNumbers_[static_cast<std::size_t>(k)].data());
    listedPorts_ = DescribePorts(names);
    for (int i = static_cast<int>(portList_->GetCount()) - 1; i >= 0; --i)
        portList_->Delete(static_cast<unsigned>(i));
    for (const PortIdentity& port : listedPorts_) portList_->Append(PortListLine(port));
    if (found > 0) {
        portName_ = wxString::FromUTF8(listedPorts_.front().port);
        portList_->SetSelection(0);
    } else {
        portName_.clear();
    }
    UpdatePortPane();
    if (step_ == STEP_CONNECT && !connecting_) ShowPortListState();
    // An empty list because every device is closed to this user must say so, or the
    // instrument just seems to be missing.
    const std::vector<std::string>& denied = listing.denied;
    if (WizardFrame* frame = Frame(); frame && found == 0 && !denied.empty()) {
        frame->SetStatusText(ShownText(std::to_string(denied.size()) +
                                       " serial port(s) could not be opened for lack of access. " +
                                       kSerialPermissionHint),
                             WizardFrame::PANE_MESSAGE);
    }
}

bool WizardView::ListsPort(const wxString& name) const {
    const std::string wanted = name.utf8_string();
    return std::any_of(listedPorts_.begin(), listedPorts_.end(),
                       [&](const PortIdentity& port) { return port.port == wanted; });
}

void WizardView::ShowPortListState() {
    const bool none = portList_->GetCount() == 0;
    start_->Enable(!none);
    if (none) {
        message_->SetCaption(
            "No serial port is listed: connect the instrument's USB cable. The list "
            "follows at once; then choose the port and push \"Start\".");
        noPortHint_ = true;
    } else if (noPortHint_) {
        message_->SetCaption(Text(IDS_MESSAGE_CONNECT));
        noPortHint_ = false;
        FocusStart();  // Enter now starts
    }
    FitForm();
}

void WizardView::OnPortListActivated(wxCommandEvent&) {
    // Enter or a double click on a port: Start.
    if (step_ == STEP_CONNECT) OnStart();
}

void WizardView::OnPortListSelChange(wxCommandEvent&) {
    const int index = portList_->GetSelection();
    if (index == wxNOT_FOUND || static_cast<std::size_t>(index) >= listedPorts_.size()) return;
    portName_ = wxString::FromUTF8(listedPorts_[static_cast<std::size_t>(index)].port);
    UpdatePortPane();
}

void WizardView::UpdatePortPane() {
    WizardFrame* frame = Frame();
    if (!frame) return;
    if (portName_.empty()) {
        frame->SetPortPane(wxString());
        return;
    }
    const std::string name = portName_.utf8_string();
    const auto listed = std::find_if(listedPorts_.begin(), listedPorts_.end(),
                                     [&](const PortIdentity& port) { return port.port == name; });
    const PortIdentity port = listed != listedPorts_.end() ? *listed : DescribePort(name);
    frame->SetPortPane(ShownText(PortPaneText(port)));
}

void WizardView::ClosePort() {
    // Never under a connection or a download still running.
    if (engine_ && !connecting_ && !engine_->Running()) engine_->ClosePort();
}

}  // namespace halvane