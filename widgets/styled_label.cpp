/*
 * Colours, scales and blinks a static text, lightening its colour on dark backgrounds. The setters
 * store what was asked for, and ApplyColours or RebuildFont works out afresh from it what
 * wxStaticText gets, so repeated changes do not add up. While a blink runs, each timer tick sets
 * caption_ again with a colour of the blink's own.
 */
#include "widgets/styled_label.h"

#include <wx/settings.h>

#include <algorithm>
#include <cmath>

namespace halvane {

namespace {

// The system's text colour, opaque: a caption is drawn in a plain colour.
wxColour SystemTextColor() {
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    return wxColour(text.Red(), text.Green(), text.Blue());
}

// Relative luminance and contrast ratio as WCAG defines them.
double Luminance(const wxColour& c) {
    auto linear = [](unsigned char v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.Red()) + 0.7152 * linear(c.Green()) + 0.0722 * linear(c.Blue());
}

double Contrast(const wxColour& a, const wxColour& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter: equal colours
    // give 1, black on white 1.05 / 0.05, which is 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

constexpr double kReadableContrast = 4.5;

}  // namespace

wxColour ReadableShade(const wxColour& colour, const wxColour& face) {
    if (Luminance(face) >= 0.5) return colour;
    // Black has no hue to keep, so the desktop's text colour takes its place where it reads well;
    // otherwise black goes through the greys below.
    if (colour == kBlack) {
        const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
        if (Contrast(text, face) >= kReadableContrast) return text;
    }
    // Towards white a step at a time, so that the hue stays what it was.
    for (int percent = 0; percent <= 100; percent += 5) {
        // At 50 percent a channel of 0 becomes 127 and one of 255 stays; at 100 percent all are
        // 255.
        auto mix = [percent](unsigned char v) {
            return static_cast<unsigned char>(v + (255 - v) * percent / 100);
        };
        const wxColour lighter(mix(colour.Red()), mix(colour.Green()), mix(colour.Blue()));
        if (Contrast(lighter, face) >= kReadableContrast) return lighter;
    }
    // Reached where even white falls short: on a face of luminance 0.3 it gives 1.05 / 0.35, a
    // contrast of 3.
    return *wxWHITE;
}

wxBEGIN_EVENT_TABLE(StyledLabel, wxStaticText)
    EVT_TIMER(StyledLabel::BLINK_TIMER_ID, StyledLabel::OnTimer)
        EVT_SYS_COLOUR_CHANGED(StyledLabel::OnSysColourChanged) wxEND_EVENT_TABLE()

            StyledLabel::StyledLabel(wxWindow* parent, int id, const wxString& text,
                                     const wxPoint& pos, const wxSize& size)
    : wxStaticText(parent, id, text, pos, size, wxST_NO_AUTORESIZE),
      textColor_(SystemTextColor()),
      backColour_(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)),
      fontWeight_(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetWeight()),
      timer_(this, BLINK_TIMER_ID) {
    RebuildFont();
    ApplyColours();
}

StyledLabel::~StyledLabel() {
    timer_.Stop();
}

void StyledLabel::SetCaption(const wxString& text) {
    caption_ = text;
    SetLabel(caption_);
}

void StyledLabel::SetCaptionColor(const wxColour& colour) {
    textColor_ = colour;
    ApplyColours();
    Redraw();
}

void StyledLabel::ResetCaptionColor() {
    SetCaptionColor(SystemTextColor());
}

bool StyledLabel::SetBackgroundColour(const wxColour& colour) {
    backColour_ = colour;
    ApplyColours();
    Redraw();
    return true;
}

void StyledLabel::SetCaptionBold(bool bold) {
    fontWeight_ = bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL;
    RebuildFont();
    Redraw();
}

void StyledLabel::SetCaptionHeight(int pixels) {
    fontHeight_ = pixels;
    RebuildFont();
    Redraw();
}

void StyledLabel::Blink(bool on) {
    if (blinkStarted_) {
        SetLabel(caption_);
        timer_.Stop();
    }
    if (!on) return;
    caption_ = GetLabel();
    // The first tick flips this to false and so shows red, the next one black.
    blinkPhase_ = true;
    blinkStarted_ = true;
    timer_.Start(BLINK_INTERVAL_MS);
}

void StyledLabel::SetLabel(const wxString& text) {
    // Empty text and text of spaces alone both become an empty label; caption_ keeps what it was
    // given.
    const bool blank = text.find_first_not_of(' ') == wxString::npos;
    wxStaticText::SetLabel(blank ? wxString() : text);
}

void StyledLabel::RebuildFont() {
    wxFont font = GetParent() && GetParent()->GetFont().IsOk()
                      ? GetParent()->GetFont()
                      : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    // Scales the point size of the font just fetched, not of font_, so that calls do not add up: a
    // height of twice kDialogFontPixels doubles it, and 0 leaves it.
    if (fontHeight_ != 0)
        font.SetFractionalPointSize(font.GetFractionalPointSize() * fontHeight_ /
                                    kDialogFontPixels);
    font.SetWeight(fontWeight_);
    font_ = font;
    SetFont(font_);
}

void StyledLabel::ApplyColours() {
    SetForegroundColour(ReadableShade(textColor_, backColour_));
    wxStaticText::SetBackgroundColour(backColour_);
}

void StyledLabel::OnSysColourChanged(wxSysColourChangedEvent& event) {
    // The desktop theme changed under the running program.
    backColour_ = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    // textColor_ still holds the unshaded colour, which is now matched to the new face.
    ApplyColours();
    Redraw();
    event.Skip();
}

void StyledLabel::Redraw() {
    Refresh(true);
    // Paints at once instead of waiting for the event loop to come round to it.
    Update();
}

void StyledLabel::OnTimer(wxTimerEvent& event) {
    blinkPhase_ = !blinkPhase_;
    SetLabel(caption_);
    textColor_ = blinkPhase_ ? kBlack : kRed;
    ApplyColours();
    Redraw();
    event.Skip();
}

}  // namespace halvane
