/*
 * Implements a static text whose colour, weight and height can change after creation and which can
 * blink between black and red. The setters store their value in a member, then push the whole
 * state to the window through RebuildFont or ApplyColours, so one setting does not undo another.
 * While blinking, timer events reach OnTimer, which restores the caption and switches the colour.
 */
#include "app/label.h"

#include <wx/settings.h>

namespace halvane {

wxColour ColourFromRef(ColorRef ref) {
    // Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
    return wxColour(static_cast<unsigned char>(ref & 0xFF),
                    static_cast<unsigned char>((ref >> 8) & 0xFF),
                    static_cast<unsigned char>((ref >> 16) & 0xFF));
}

namespace {
ColorRef RefFromColour(const wxColour& c) {
    return static_cast<ColorRef>(c.Red()) | (static_cast<ColorRef>(c.Green()) << 8) |
           (static_cast<ColorRef>(c.Blue()) << 16);
}
}  // namespace

wxBEGIN_EVENT_TABLE(CLabel, wxStaticText) EVT_TIMER(CLabel::BLINK_TIMER_ID, CLabel::OnTimer)
    wxEND_EVENT_TABLE()

        CLabel::CLabel(wxWindow* parent, int id, const wxString& text, const wxPoint& pos,
                       const wxSize& size)
    : wxStaticText(parent, id, text, pos, size, wxST_NO_AUTORESIZE),
      m_textColor(RefFromColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT))),
      m_backColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)),
      m_fontWeight(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetWeight()),
      m_timer(this, BLINK_TIMER_ID) {
    RebuildFont();
    ApplyColours();
}

CLabel::~CLabel() {
    m_timer.Stop();
}

CLabel& CLabel::SetCaption(const wxString& text) {
    // Kept as well as shown, because each blink tick sets the label from m_caption again.
    m_caption = text;
    SetLabel(m_caption);
    return *this;
}

CLabel& CLabel::SetCaptionColor(ColorRef color) {
    m_textColor = color;
    ApplyColours();
    Redraw();
    return *this;
}

CLabel& CLabel::SetCaptionBold(bool bold) {
    m_fontWeight = bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL;
    RebuildFont();
    Redraw();
    return *this;
}

CLabel& CLabel::SetCaptionHeight(int pixels) {
    m_fontHeight = pixels;
    RebuildFont();
    Redraw();
    return *this;
}

CLabel& CLabel::Blink(bool on) {
    // Without a blink started before, m_caption may not hold the shown text, and restoring it
    // would lose the label.
    if (m_blinkStarted) {
        SetLabel(m_caption);
        m_timer.Stop();
    }
    if (!on) return *this;
    // Text given to the constructor is not in m_caption, so it is taken from the label before the
    // first tick.
    m_caption = GetLabel();
    // OnTimer flips the phase before using it, so the first tick shows red and the second black.
    m_blinkPhase = true;
    m_blinkStarted = true;
    m_timer.Start(BLINK_INTERVAL_MS);
    return *this;
}

void CLabel::RebuildFont() {
    // Starting from the system font each time keeps earlier changes from piling up; a height of 0
    // leaves its size alone.
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    if (m_fontHeight != 0) font.SetPixelSize(wxSize(0, m_fontHeight));
    font.SetWeight(m_fontWeight);
    m_font = font;
    SetFont(m_font);
}

void CLabel::ApplyColours() {
    SetForegroundColour(ColourFromRef(m_textColor));
    SetBackgroundColour(m_backColour);
}

void CLabel::Redraw() {
    Refresh(true);
    Update();
}

void CLabel::OnTimer(wxTimerEvent& event) {
    m_blinkPhase = !m_blinkPhase;
    SetLabel(m_caption);
    m_textColor = m_blinkPhase ? kBlack : kRed;
    ApplyColours();
    Redraw();
    event.Skip();
}

}  // namespace halvane
