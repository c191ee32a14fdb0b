// A static text with its own colour, font height and weight, and a red/black
// blinking mode. GTK has no reflected control-colour message, so the label puts
// its font and colours on itself.
#pragma once

#include <wx/stattext.h>
#include <wx/timer.h>

namespace halvane {

// The colours the wizard gives its captions.
inline const wxColour kBlack(0, 0, 0);
inline const wxColour kRed(255, 0, 0);
inline const wxColour kBlue(0, 0, 255);

// The shade in which `colour` is drawn on `face`: the colour itself on a light
// face; on a dark one (a dark desktop theme) black becomes the theme's text
// colour and blue and red are lightened until they can be read (contrast 4.5:1).
wxColour ReadableShade(const wxColour& colour, const wxColour& face);

class StyledLabel : public wxStaticText {
public:
    static constexpr int BLINK_TIMER_ID = 1;
    static constexpr int BLINK_INTERVAL_MS = 1000;
    // The character height, in pixels, of the dialog font that the heights
    // given to SetCaptionHeight are relative to.
    static constexpr int kDialogFontPixels = 12;

    StyledLabel(wxWindow* parent, int id, const wxString& text, const wxPoint& pos,
                const wxSize& size);
    ~StyledLabel() override;

    void SetCaption(const wxString& text);
    void SetCaptionColor(const wxColour& colour);
    void SetCaptionBold(bool bold);
    // The height as it was meant for a dialog font of kDialogFontPixels: the
    // caption is that much larger or smaller than the parent's (the dialog's)
    // font, whatever size the desktop gives that font.
    void SetCaptionHeight(int pixels);
    void Blink(bool on);
    // Back to the system's text colour, as the label started.
    void ResetCaptionColor();

    // A text of blanks only (a cleared line) is shown, and read out, as none.
    void SetLabel(const wxString& text) override;

    // The face the label is drawn on (the system's button face unless set).
    bool SetBackgroundColour(const wxColour& colour) override;

    const wxColour& TextColor() const { return textColor_; }
    const wxString& Caption() const { return caption_; }
    bool BlinkPhase() const { return blinkPhase_; }
    bool IsBlinking() const { return timer_.IsRunning(); }
    const wxFont& CaptionFont() const { return font_; }
    // The blink timer, so that a tick can be driven without waiting a second.
    wxTimer& BlinkTimer() { return timer_; }

private:
    void RebuildFont();
    void Redraw();
    void ApplyColours();
    void OnTimer(wxTimerEvent& event);
    void OnSysColourChanged(wxSysColourChangedEvent& event);

    wxColour textColor_;
    wxColour backColour_;
    int fontHeight_ = 0;  // pixels at kDialogFontPixels; 0 keeps the parent's size
    wxFontWeight fontWeight_;
    wxFont font_;
    wxString caption_;
    bool blinkPhase_ = false;
    bool blinkStarted_ = false;
    wxTimer timer_;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace halvane
