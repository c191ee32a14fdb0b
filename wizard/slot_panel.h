// One slot of the station view: a large state word on a coloured band (the
// word always says it, the colour only helps), the port, the serial number,
// the stage and bar while a unit is upgraded, and the reason of a failure,
// which stays until the next unit arrives.
#pragma once

#include <wx/panel.h>

#include <cstddef>

#include "station/station.h"

class wxGauge;
class wxStaticText;

namespace halvane {

enum class SlotState { Waiting, Upgrading, Pass, Fail, AlreadyDone };

// "WAITING", "UPGRADING", "PASS", "FAIL", "ALREADY DONE".
const char* SlotStateWord(SlotState state);
SlotState SlotStateOf(UnitOutcome outcome);

// Black or white, whichever reads better on `face`.
wxColour TextColourOn(const wxColour& face);

class SlotPanel : public wxPanel {
public:
    SlotPanel(wxWindow* parent, const wxString& port);

    void Arrived(const wxString& port);
    void Stage(const wxString& text);
    void Identified(const wxString& serialNumber);
    void Progress(int perMille);
    // A message of the engine for this unit: shown here, never in a box.
    void Message(const wxString& text);
    void Ended(UnitOutcome outcome, const wxString& serialNumber, const wxString& reason);
    // The unit has gone: the slot waits for the next; its last unit's serial
    // number and reason stay in view.
    void Removed();

    SlotState State() const { return state_; }
    wxString StateWord() const;
    wxString SerialNumber() const;
    wxString Reason() const;
    wxColour Face() const;
    wxColour WordColour() const;

private:
    void Show(SlotState state);
    // Wraps the reason at a width that follows the font, not the pixels.
    void SetReason(const wxString& text);

    SlotState state_ = SlotState::Waiting;
    wxPanel* band_ = nullptr;
    wxStaticText* word_ = nullptr;
    wxStaticText* port_ = nullptr;
    wxStaticText* serial_ = nullptr;
    wxStaticText* stage_ = nullptr;
    wxGauge* bar_ = nullptr;
    wxStaticText* reason_ = nullptr;
};

}  // namespace halvane
