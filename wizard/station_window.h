// The station view: one panel per slot, added as ports arrive, the counters of
// the units ended and a list of the last ones. The station runs on a thread of
// its own; the window only shows what it tells, and Stop (or closing the
// window) lets the units under way end cleanly before the station ends.
#pragma once

#include <wx/frame.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "settings/upgrade_settings.h"
#include "station/station.h"

class wxButton;
class wxListCtrl;
class wxPanel;
class wxScrolledWindow;
class wxStaticText;

namespace halvane {

class SlotPanel;
class StationBridge;

class StationWindow : public wxFrame {
public:
    // Starts the station at once on `job` (its images as the settings or a
    // release package name them). `onClosed` runs, on the application, once the
    // window has closed.
    StationWindow(wxWindow* parent, StationJob job, const UpgradeSettings& settings,
                  std::function<void()> onClosed = {});
    ~StationWindow() override;

    // Ends the station once the units under way have been interrupted at their
    // safe point (with `now` at once) and recorded; with `ask`, asks first.
    // False when it was not asked to end.
    bool StopStation(bool ask, bool now = false);
    bool Running() const { return runner_.joinable() && !ended_; }
    // Ends the station without asking, and the window once it has ended.
    void EndAndClose(bool now);

    const StationCounts& Counts() const { return counts_; }
    std::size_t SlotCount() const { return slots_.size(); }
    // The panel of slot `slot` (in the order ports arrived), or null.
    SlotPanel* Slot(std::size_t slot) const;
    wxListCtrl* UnitList() const { return units_; }
    wxButton* StopButton() const { return stop_; }

    // What the station tells, on the user-interface thread.
    void OnArrived(std::size_t slot, const StationPort& port);
    void OnStage(std::size_t slot, const std::string& text);
    void OnIdentified(std::size_t slot, const std::string& serialNumber);
    void OnProgress(std::size_t slot, int perMille);
    void OnSlotMessage(std::size_t slot, const std::string& text);
    void OnUnit(const UnitReport& report, const StationCounts& now);
    void OnRemoved(std::size_t slot);
    void OnNotice(std::size_t slot, const std::string& port, const std::string& text);
    void OnEnded(const std::optional<std::string>& problem);

private:
    SlotPanel& PanelOf(std::size_t slot, const wxString& port);
    void ShowCounts();
    void AddUnitRow(const UnitReport& report);
    void OnStopClicked(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    const UpgradeSettings settings_;  // the station reads them while it runs
    std::function<void()> onClosed_;
    StationCounts counts_;
    bool ended_ = false;
    bool stopping_ = false;
    bool closeWhenEnded_ = false;

    wxPanel* page_ = nullptr;
    wxScrolledWindow* slotArea_ = nullptr;
    wxStaticText* hint_ = nullptr;
    wxStaticText* passed_ = nullptr;
    wxStaticText* failed_ = nullptr;
    wxStaticText* alreadyDone_ = nullptr;
    wxButton* stop_ = nullptr;
    wxListCtrl* units_ = nullptr;
    std::map<std::size_t, SlotPanel*> slots_;

    // Declared in this order: the thread ends before the station, the station
    // before the bridge it tells.
    std::unique_ptr<StationBridge> bridge_;
    std::unique_ptr<Station> station_;
    std::thread runner_;
};

}  // namespace halvane
