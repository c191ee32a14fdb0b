// The main frame: menu 128, accelerators 128, icon 128 and the status bar with
// the message pane, the selected port's device and the CAP, NUM and SCRL panes.
#pragma once

#include <wx/docview.h>

namespace halvane {

class WizardFrame : public wxDocParentFrame {
public:
    // Status-bar panes.
    enum Pane : int { PANE_MESSAGE = 0, PANE_PORT = 1, PANE_CAPS = 2, PANE_NUM = 3, PANE_SCRL = 4 };

    WizardFrame(wxDocManager* manager, const wxString& baseTitle);

    // The caption: the document title, " - ", the base title.
    void SetBaseTitle(const wxString& title);
    const wxString& BaseTitle() const { return baseTitle_; }
    void UpdateCaption(const wxString& documentTitle);

    // The Close command of the window (close box, Alt+F4, window manager):
    // refused, and the close box taken away, while disabled.
    void EnableClose(bool enable);
    bool IsCloseEnabled() const { return closeEnabled_; }

    // The selected port and its device: the pane is as wide as the text, up to
    // half the bar; a longer text is shortened in its middle, keeping the end
    // that tells cables apart.
    void SetPortPane(const wxString& text);
    const wxString& PortPaneText() const { return portText_; }
    void UpdateKeyIndicators(bool caps, bool num, bool scroll);

private:
    void CreateStatusBarPanes();
    void LayoutPortPane();
    void OnSize(wxSizeEvent& event);
    void OnToggleStatusBar(wxCommandEvent& event);
    void OnUpdateStatusBar(wxUpdateUIEvent& event);
    void OnAppExit(wxCommandEvent& event);
    void OnAppHistory(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnIdle(wxIdleEvent& event);

    wxString baseTitle_;
    bool closeEnabled_ = true;
    wxString portText_;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace halvane
