/*
 * Runs a station on a thread of its own and shows its course in slot panels, counters and a list.
 * The constructor builds the controls first, then the bridge, the station and the thread; reports
 * come back through the bridge as On... calls on the user-interface thread, which alone touches
 * the controls and flags. Stopping is a request: StopStation passes it on, the station's Run
 * returns in its own time, and OnEnded then joins the thread and closes the window if that was
 * wanted.
 */
#include "wizard/station_window.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/datetime.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/wrapsizer.h>

#include <utility>

#include "protocol/messages.h"
#include "wizard/slot_panel.h"
#include "wizard/station_bridge.h"
#include "wizard/view_internal.h"

namespace halvane {

using view::ShownText;

namespace {

// The list keeps the last units only: a station runs all day.
constexpr int kListedUnits = 200;

// The values are the list's column numbers, so the headings in the constructor must stand in the
// same order.
enum Column { COL_TIME, COL_PORT, COL_SERIAL, COL_OUTCOME, COL_REASON };

}  // namespace

StationWindow::StationWindow(wxWindow* parent, StationJob job, const UpgradeSettings& settings,
                             std::function<void()> onClosed)
    : wxFrame(parent, wxID_ANY, "Station - Halvane"),
      settings_(settings),
      onClosed_(std::move(onClosed)) {
    page_ = new wxPanel(this);
    wxPanel* page = page_;
    const int gap = page->FromDIP(8);
    auto* column = new wxBoxSizer(wxVERTICAL);

    // The counters and Stop, on one line above the slots.
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    const wxFont large = page->GetFont().Bold().Scaled(1.4f);
    for (wxStaticText** counter : {&passed_, &failed_, &alreadyDone_}) {
        *counter = new wxStaticText(page, wxID_ANY, wxString());
        (*counter)->SetFont(large);
        top->Add(*counter, 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 3 * gap);
    }
    top->AddStretchSpacer();
    stop_ = new wxButton(page, wxID_STOP, "&Stop");
    top->Add(stop_, 0, wxALIGN_CENTRE_VERTICAL);
    column->Add(top, 0, wxEXPAND | wxALL, gap);

    hint_ = new wxStaticText(page, wxID_ANY,
                             "Plug an instrument in: every port that appears is a slot, and each "
                             "instrument is upgraded once.");
    column->Add(hint_, 0, wxEXPAND | wxLEFT | wxRIGHT, gap);

    slotArea_ = new wxScrolledWindow(page, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxVSCROLL | wxBORDER_NONE);
    // No sideways scrolling: the wrap sizer starts a new row when the width is used up, and the
    // rows scroll vertically.
    slotArea_->SetScrollRate(0, gap);
    slotArea_->SetSizer(new wxWrapSizer(wxHORIZONTAL));
    column->Add(slotArea_, 3, wxEXPAND | wxALL, gap);

    units_ = new wxListCtrl(page, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxLC_REPORT | wxLC_SINGLE_SEL);
    const char* headings[] = {"Time", "Port", "Serial number", "Outcome", "Reason"};
    for (int c = COL_TIME; c <= COL_REASON; ++c) {
        units_->AppendColumn(headings[c]);
        // Wide enough for its heading and the longest outcome, in the font in use.
        units_->SetColumnWidth(
            c, units_->GetTextExtent(c == COL_REASON ? wxString('x', 60) : "ALREADY DONE__")
                   .GetWidth());
    }
    // The columns scroll: the list does not make the window wider than the screen.
    units_->SetMinSize(wxSize(units_->GetCharWidth() * 60, units_->GetCharHeight() * 8));
    column->Add(units_, 2, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, gap);
    page->SetSizer(column);

    CreateStatusBar();
    // Gives the counters their text before the page is measured below; still empty, they would add
    // too little to its best size.
    ShowCounts();
    // Room for a row of slots above the list.
    SetMinClientSize(page->GetBestSize() + wxSize(0, page->GetCharHeight() * 12));
    SetClientSize(GetMinClientSize() + wxSize(page->GetCharWidth() * 30, 0));
    Centre();

    stop_->Bind(wxEVT_BUTTON, &StationWindow::OnStopClicked, this);
    Bind(wxEVT_CLOSE_WINDOW, &StationWindow::OnClose, this);

    // The thread comes last, as it uses both the bridge and the station from its first moment.
    // Each must exist before the next is given a reference to it.
    bridge_ = std::make_unique<StationBridge>(*this);
    station_ = std::make_unique<Station>(std::move(job), settings_, *bridge_);
    SetStatusText("The station is running: plug the instruments in.");
    runner_ = std::thread([this] { bridge_->Ended(station_->Run()); });
}

StationWindow::~StationWindow() {
    // Only a forced end gets here with the station running: its units stop now,
    // recorded, before the window goes.
    bridge_->Close();
    // After a normal end OnEnded has joined the thread and this is skipped. Otherwise it must be
    // joined here, since destroying a joinable std::thread terminates the program. The bridge is
    // closed first, so that reports made during the join do not reach a window being destroyed.
    if (runner_.joinable()) {
        station_->Stop(true);
        runner_.join();
    }
}

SlotPanel* StationWindow::Slot(std::size_t slot) const {
    const auto found = slots_.find(slot);
    return found == slots_.end() ? nullptr : found->second;
}

// Makes the panel the first time a slot is named and returns the same one afterwards. The scrolled
// area owns the panels as their parent; the map only points to them.
SlotPanel& StationWindow::PanelOf(std::size_t slot, const wxString& port) {
    if (SlotPanel* panel = Slot(slot)) return *panel;
    auto* panel = new SlotPanel(slotArea_, port);
    slots_[slot] = panel;
    slotArea_->GetSizer()->Add(panel, 0, wxALL, slotArea_->FromDIP(6));
    hint_->Hide();
    // Works out the scrolled extent again for the added panel; the page's layout then gives the
    // hint's room to the slots.
    slotArea_->FitInside();
    page_->Layout();
    return *panel;
}

void StationWindow::OnArrived(std::size_t slot, const StationPort& port) {
    PanelOf(slot, ShownText(port.port)).Arrived(ShownText(port.port));
}

void StationWindow::OnStage(std::size_t slot, const std::string& text) {
    // Reports on a slot without a panel are dropped here and in the calls like it; only OnArrived
    // and OnUnit make panels.
    if (SlotPanel* panel = Slot(slot)) panel->Stage(ShownText(text));
}

void StationWindow::OnIdentified(std::size_t slot, const std::string& serialNumber) {
    if (SlotPanel* panel = Slot(slot)) panel->Identified(ShownText(serialNumber));
}

void StationWindow::OnProgress(std::size_t slot, int perMille) {
    if (SlotPanel* panel = Slot(slot)) panel->Progress(perMille);
}

void StationWindow::OnSlotMessage(std::size_t slot, const std::string& text) {
    if (SlotPanel* panel = Slot(slot)) panel->Message(ShownText(text));
}

void StationWindow::OnUnit(const UnitReport& report, const StationCounts& now) {
    // The station's totals replace the old ones whole; nothing is added up here.
    counts_ = now;
    PanelOf(report.slot, ShownText(report.port))
        .Ended(report.outcome, ShownText(report.serialNumber), ShownText(report.message));
    AddUnitRow(report);
    ShowCounts();
    if (report.outcome == UnitOutcome::Fail) wxBell();
    // A wrapped reason can make the panel taller, so the scrolled extent is worked out again.
    slotArea_->FitInside();
}

void StationWindow::AddUnitRow(const UnitReport& report) {
    // The newest on top.
    const long row = units_->InsertItem(0, wxDateTime::Now().FormatISOTime());
    units_->SetItem(row, COL_PORT, ShownText(report.port));
    units_->SetItem(row, COL_SERIAL, ShownText(report.serialNumber));
    units_->SetItem(row, COL_OUTCOME, UnitOutcomeWord(report.outcome));
    units_->SetItem(row, COL_REASON, ShownText(OneLine(report.message)));
    while (units_->GetItemCount() > kListedUnits) units_->DeleteItem(units_->GetItemCount() - 1);
}

void StationWindow::OnRemoved(std::size_t slot) {
    if (SlotPanel* panel = Slot(slot)) panel->Removed();
}

void StationWindow::OnNotice(std::size_t, const std::string& port, const std::string& text) {
    const std::string line = OneLine(text);
    // Goes to the status bar, not to a panel, and stays until the next status text: port "COM3"
    // and text "busy" read "COM3: busy".
    SetStatusText(ShownText(port.empty() ? line : port + ": " + line));
}

void StationWindow::OnEnded(const std::optional<std::string>& problem) {
    ended_ = true;
    if (runner_.joinable()) runner_.join();  // Run has returned: at once
    // The station's own tally is taken unless it counts fewer ended units than the last report
    // did: 0 against 7 leaves the 7 in view.
    if (const StationCounts now = station_->Counts(); now.Ended() >= counts_.Ended()) counts_ = now;
    ShowCounts();
    stop_->SetLabel("&Close");
    // StopStation disabled the button; from here on OnStopClicked sees ended_ and closes the
    // window instead.
    stop_->Enable();
    if (problem) {
        // Nothing was started: the reason stays in view, as no unit's.
        hint_->SetLabel(ShownText(*problem));
        hint_->Wrap(hint_->GetCharWidth() * 80);
        hint_->Show();
        page_->Layout();
        SetStatusText("The station did not start.");
    } else {
        SetStatusText("The station has stopped.");
    }
    // Running() is false by now, so OnClose lets this through.
    if (closeWhenEnded_) Close(true);
}

bool StationWindow::StopStation(bool ask, bool now) {
    if (!Running()) return false;
    // A second plain request changes nothing, but one with `now` goes on, without a question, and
    // turns the gentle stop into an immediate one.
    if (stopping_ && !now) return true;
    if (ask && !stopping_) {
        wxMessageDialog question(this,
                                 "Stop the station?\n\nUnits being upgraded are stopped at their "
                                 "next safe point and recorded; no new unit is started.",
                                 "Halvane", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
        if (question.ShowModal() != wxID_YES) return false;
    }
    stopping_ = true;
    stop_->Disable();
    SetStatusText("Stopping: the units under way end first.");
    station_->Stop(now);
    return true;
}

void StationWindow::EndAndClose(bool now) {
    closeWhenEnded_ = true;
    // With no question asked, false can only mean that no station is running, so there is no
    // OnEnded to wait for and the window closes here.
    if (!StopStation(false, now)) Close(true);
}

void StationWindow::ShowCounts() {
    passed_->SetLabel(wxString::Format("Passed: %d", counts_.passed));
    failed_->SetLabel(wxString::Format("Failed: %d", counts_.failed));
    alreadyDone_->SetLabel(wxString::Format("Already done: %d", counts_.alreadyDone));
    // The labels change width, as from "Passed: 9" to "Passed: 10", and their neighbours have to
    // move.
    page_->Layout();
}

void StationWindow::OnStopClicked(wxCommandEvent&) {
    if (ended_) {
        Close();
        return;
    }
    StopStation(true);
}

void StationWindow::OnClose(wxCloseEvent& event) {
    if (Running() && event.CanVeto()) {
        // Closed again while stopping: stopped at once.
        const bool stopped = StopStation(!stopping_, stopping_);
        if (stopped) closeWhenEnded_ = true;
        event.Veto();
        return;
    }
    // Run by the application: this window is gone by then.
    if (onClosed_) wxTheApp->CallAfter(onClosed_);
    // Lets the default handling go on, which destroys the frame.
    event.Skip();
}

}  // namespace halvane
