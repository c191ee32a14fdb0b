#include "widgets/styled_label.h"

#include <wx/settings.h>

#include <algorithm>
#include <cmath>

namespace halvane {

wxColour ColourFromRef(ColorRef ref) {
    return wxColour(static_cast<unsigned char>(ref & 0xFF),
                    static_cast<unsigned char>((ref >> 8) & 0xFF),
                    static_cast<unsigned char>((ref >> 16) & 0xFF));
}

namespace {
ColorRef RefFromColour(const wxColour& c) {
    return static_cast<ColorRef>(c.Red()) | (static_cast<ColorRef>(c.Green()) << 8) |
           (static_cast<ColorRef>(c.Blue()) << 16);
}

ColorRef SystemTextColor() {
    return RefFromColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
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
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

constexpr double kReadableContrast = 4.5;

}  // namespace

wxColour ReadableShade(ColorRef ref, const wxColour& face) {
    const wxColour colour = ColourFromRef(ref);
    if (Luminance(face) >= 0.5) return colour;
    if (ref == kBlack) {
        const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
        if (Contrast(text, face) >= kReadableContrast) return text;
    }
    // Towards white a step at a time, so that the hue stays what it was.
    for (int percent = 0; percent <= 100; percent += 5) {
        auto mix = [percent](unsigned char v) {
            return static_cast<unsigned char>(v + (255 - v) * percent / 100);
        };
        const wxColour lighter(mix(colour.Red()), mix(colour.Green()), mix(colour.Blue()));
        if (Contrast(lighter, face) >= kReadableContrast) return lighter;
    }
    return *wxWHITE;
}

wxBEGIN_EVENT_TABLE(StyledLabel, wxStaticText)
    EVT_TIMER(StyledLabel::BLINK_TIMER_ID, StyledLabel::OnTimer)
        EVT_SYS_COLOUR_CHANGED(StyledLabel::OnSysColourChanged) wxEND_EVENT_TABLE()

            StyledLabel::StyledLabel(wxWindow* parent, int id, const wxString& text,
                                     const wxPoint& pos, const wxSize& size)
    : wxStaticText(parent, id, text, pos, size, wxST_NO_AUTORESIZE),
      m_textColor(SystemTextColor()),
      m_backColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)),
      m_fontWeight(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetWeight()),
      m_timer(this, BLINK_TIMER_ID) {
    RebuildFont();
    ApplyColours();
}

StyledLabel::~StyledLabel() {
    m_timer.Stop();
}

StyledLabel& StyledLabel::SetCaption(const wxString& text) {
    m_caption = text;
    SetLabel(m_caption);
    return *this;
}

StyledLabel& StyledLabel::SetCaptionColor(ColorRef color) {
    m_textColor = color;
    ApplyColours();
    Redraw();
    return *this;
}

StyledLabel& StyledLabel::ResetCaptionColor() {
    return SetCaptionColor(SystemTextColor());
}

bool StyledLabel::SetBackgroundColour(const wxColour& colour) {
    m_backColour = colour;
    ApplyColours();
    Redraw();
    return true;
}

StyledLabel& StyledLabel::SetCaptionBold(bool bold) {
    m_fontWeight = bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL;
    RebuildFont();
    Redraw();
    return *this;
}

StyledLabel& StyledLabel::SetCaptionHeight(int pixels) {
    m_fontHeight = pixels;
    RebuildFont();
    Redraw();
    return *this;
}

StyledLabel& StyledLabel::Blink(bool on) {
    if (m_blinkStarted) {
        SetLabel(m_caption);
        m_timer.Stop();
    }
    if (!on) return *this;
    m_caption = GetLabel();
    m_blinkPhase = true;
    m_blinkStarted = true;
    m_timer.Start(BLINK_INTERVAL_MS);
    return *this;
}

void StyledLabel::RebuildFont() {
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    if (m_fontHeight != 0) font.SetPixelSize(wxSize(0, m_fontHeight));
    font.SetWeight(m_fontWeight);
    m_font = font;
    SetFont(m_font);
}

void StyledLabel::ApplyColours() {
    SetForegroundColour(ReadableShade(m_textColor, m_backColour));
    wxStaticText::SetBackgroundColour(m_backColour);
}

void StyledLabel::OnSysColourChanged(wxSysColourChangedEvent& event) {
    // The desktop theme changed under the running program.
    m_backColour = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    ApplyColours();
    Redraw();
    event.Skip();
}

void StyledLabel::Redraw() {
    Refresh(true);
    Update();
}

void StyledLabel::OnTimer(wxTimerEvent& event) {
    m_blinkPhase = !m_blinkPhase;
    SetLabel(m_caption);
    m_textColor = m_blinkPhase ? kBlack : kRed;
    ApplyColours();
    Redraw();
    event.Skip();
}

}  // namespace halvane
