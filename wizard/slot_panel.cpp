/*
 * Draws one slot of the station view as a panel whose look hangs on a single state. Arrived and
 * Ended fill or clear the labels, and both they and Removed go through Show, which sets the state,
 * the band's colours, the word and the visibility of stage and bar together, so that these agree.
 * Between arrival and end, Stage, Identified, Progress and Message change single controls and
 * leave the state alone. The readers at the end return what the controls hold, not separate
 * copies.
 */
#include "wizard/slot_panel.h"

#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cmath>

namespace halvane {
namespace {

// Relative luminance, as contrast ratios are worked out.
double Luminance(const wxColour& c) {
    auto channel = [](unsigned char v) {
        const double s = v / 255.0;
        // Undoes the sRGB curve, which is linear near black and a power above it: 245 becomes
        // about 0.913, while 17 becomes only about 0.006.
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.Red()) + 0.7152 * channel(c.Green()) + 0.0722 * channel(c.Blue());
}

// The band's face of each state: the same in light and dark themes, its text
// black or white to suit it.
wxColour FaceOf(SlotState state) {
    switch (state) {
        case SlotState::Waiting:
            return {0x5F, 0x63, 0x68};
        case SlotState::Upgrading:
            return {0x1A, 0x5F, 0xB4};
        case SlotState::Pass:
            return {0x1E, 0x7B, 0x34};
        case SlotState::Fail:
            return {0xC0, 0x1C, 0x28};
        case SlotState::AlreadyDone:
            return {0xF5, 0xC2, 0x11};
    }
    return {};
}

// Counted in average character widths by SetReason: at 7 pixels a character the reason wraps at
// 308 pixels.
constexpr int kReasonChars = 44;

}  // namespace

const char* SlotStateWord(SlotState state) {
    switch (state) {
        case SlotState::Waiting:
            return "WAITING";
        case SlotState::Upgrading:
            return "UPGRADING";
        case SlotState::Pass:
            // Outcomes take their words from UnitOutcomeWord, as the window's unit list does, so
            // both read the same.
            return UnitOutcomeWord(UnitOutcome::Pass);
        case SlotState::Fail:
            return UnitOutcomeWord(UnitOutcome::Fail);
        case SlotState::AlreadyDone:
            return UnitOutcomeWord(UnitOutcome::AlreadyDone);
    }
    return "";
}

SlotState SlotStateOf(UnitOutcome outcome) {
    switch (outcome) {
        case UnitOutcome::Pass:
            return SlotState::Pass;
        case UnitOutcome::Fail:
            return SlotState::Fail;
        case UnitOutcome::AlreadyDone:
            return SlotState::AlreadyDone;
    }
    // A value outside the enumeration shows as a failure, never as a pass.
    return SlotState::Fail;
}

// The two contrasts are equal at a luminance of about 0.179. The yellow of AlreadyDone has about
// 0.58, and 0.63 squared is 0.40, above 0.0525, so its text is black; the green of Pass has about
// 0.147, giving 0.039, so its text is white.
wxColour TextColourOn(const wxColour& face) {
    const double l = Luminance(face);
    // Contrast with black (l + 0.05) / 0.05 against white 1.05 / (l + 0.05).
    return (l + 0.05) * (l + 0.05) > 0.05 * 1.05 ? *wxBLACK : *wxWHITE;
}

SlotPanel::SlotPanel(wxWindow* parent, const wxString& port)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_THEME) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    const int gap = FromDIP(6);

    band_ = new wxPanel(this);
    word_ = new wxStaticText(band_, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                             wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    word_->SetFont(GetFont().Bold().Scaled(2.2f));
    // As wide as the longest word, so that the panel keeps its width.
    word_->SetMinSize(word_->GetTextExtent(SlotStateWord(SlotState::AlreadyDone)) +
                      wxSize(4 * gap, 0));
    auto* bandSizer = new wxBoxSizer(wxVERTICAL);
    bandSizer->Add(word_, 0, wxEXPAND | wxALL, gap);
    band_->SetSizer(bandSizer);
    column->Add(band_, 0, wxEXPAND);

    port_ = new wxStaticText(this, wxID_ANY, port);
    port_->SetFont(GetFont().Bold().Scaled(1.2f));
    serial_ = new wxStaticText(this, wxID_ANY, wxString());
    serial_->SetFont(GetFont().Scaled(1.2f));
    stage_ = new wxStaticText(this, wxID_ANY, wxString());
    bar_ = new wxGauge(this, wxID_ANY, 1000);
    reason_ = new wxStaticText(this, wxID_ANY, wxString());
    for (wxWindow* w : {static_cast<wxWindow*>(port_), static_cast<wxWindow*>(serial_),
                        static_cast<wxWindow*>(stage_), static_cast<wxWindow*>(bar_),
                        static_cast<wxWindow*>(reason_)}) {
        // One line of the font set after it was made, whole; the reason grows as it wraps.
        if (w != bar_ && w != reason_) w->SetMinSize(wxSize(-1, w->GetTextExtent("Ag").y));
        column->Add(w, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);
    }
    column->AddSpacer(gap);
    SetSizer(column);
    // Needs the controls and the sizer made above; it also hides the stage and the bar until a
    // unit arrives.
    Show(SlotState::Waiting);
}

void SlotPanel::Arrived(const wxString& port) {
    port_->SetLabel(port);
    serial_->SetLabel(wxString());
    stage_->SetLabel(wxString());
    bar_->SetValue(0);
    SetReason(wxString());
    Show(SlotState::Upgrading);
}

void SlotPanel::Stage(const wxString& text) {
    stage_->SetLabel(text);
    Layout();
}

void SlotPanel::Identified(const wxString& serialNumber) {
    serial_->SetLabel(serialNumber);
    Layout();
}

void SlotPanel::Progress(int perMille) {
    // The gauge's range is 1000, so 1200 is shown as full and -5 as empty.
    bar_->SetValue(std::clamp(perMille, 0, 1000));
}

void SlotPanel::Message(const wxString& text) {
    SetReason(text);
}

void SlotPanel::Ended(UnitOutcome outcome, const wxString& serialNumber, const wxString& reason) {
    // A unit that ends without a serial number in its report keeps the one Identified has shown.
    if (!serialNumber.empty()) serial_->SetLabel(serialNumber);
    stage_->SetLabel(wxString());
    // A failure's reason stays until the next unit.
    SetReason(reason);
    Show(SlotStateOf(outcome));
}

void SlotPanel::Removed() {
    Show(SlotState::Waiting);
}

void SlotPanel::Show(SlotState state) {
    state_ = state;
    const wxColour face = FaceOf(state);
    band_->SetBackgroundColour(face);
    word_->SetBackgroundColour(face);
    word_->SetForegroundColour(TextColourOn(face));
    word_->SetLabel(SlotStateWord(state));
    const bool upgrading = state == SlotState::Upgrading;
    // Hidden controls take no room in the sizer, so the panel's height changes with the state;
    // that is why the parent is laid out again below.
    stage_->Show(upgrading);
    bar_->Show(upgrading);
    band_->Refresh();
    Layout();
    if (GetParent()) GetParent()->Layout();
}

void SlotPanel::SetReason(const wxString& text) {
    reason_->SetLabel(text);
    // Wrap breaks the label by putting newlines into it, so the whole text is set afresh before
    // each wrap.
    reason_->Wrap(GetCharWidth() * kReasonChars);
    Layout();
}

wxString SlotPanel::StateWord() const {
    return word_->GetLabel();
}

wxString SlotPanel::SerialNumber() const {
    return serial_->GetLabel();
}

// Comes back with the line breaks that wrapping put in, so it can differ from the text that was
// given.
wxString SlotPanel::Reason() const {
    return reason_->GetLabel();
}

wxColour SlotPanel::Face() const {
    return band_->GetBackgroundColour();
}

wxColour SlotPanel::WordColour() const {
    return word_->GetForegroundColour();
}

}  // namespace halvane
