/*
 * Builds the main window around the document view: menus and accelerators come from resource
 * tables, and a five-pane status bar shows messages, the port and the lock keys. The constructor
 * sets up the menu and accelerators, then the panes, and binds the size and close handlers last.
 * The port text is kept in full and fitted again whenever it or the window's size changes. Idle
 * events refresh the lock-key panes, and a flag set through EnableClose decides whether a close
 * request gets through to the document frame.
 */
#include "wizard/wizard_frame.h"

#include <wx/bmpbndl.h>
#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <algorithm>

#include "res/icon.h"
#include "res/menu.h"
#include "res/string_table.h"
#include "widgets/history_dialog.h"
#include "wizard/wizard_app.h"
#include "wizard/wizard_view.h"

namespace halvane {
namespace {

// Letters map to their upper-case character code, the other keys to wxWidgets key codes. A value
// outside the listed ones gives 0.
int KeyCode(AccelKey key) {
    switch (key) {
        case AccelKey::N:
            return 'N';
        case AccelKey::O:
            return 'O';
        case AccelKey::S:
            return 'S';
        case AccelKey::Z:
            return 'Z';
        case AccelKey::X:
            return 'X';
        case AccelKey::C:
            return 'C';
        case AccelKey::V:
            return 'V';
        case AccelKey::Back:
            return WXK_BACK;
        case AccelKey::Delete:
            return WXK_DELETE;
        case AccelKey::Insert:
            return WXK_INSERT;
        case AccelKey::F6:
            return WXK_F6;
    }
    return 0;
}

// The bits add up: ACCEL_CTRL with ACCEL_SHIFT gives wxACCEL_CTRL | wxACCEL_SHIFT, and no bit set
// leaves wxACCEL_NORMAL.
int AccelFlags(int modifiers) {
    int flags = wxACCEL_NORMAL;
    if (modifiers & ACCEL_CTRL) flags |= wxACCEL_CTRL;
    if (modifiers & ACCEL_ALT) flags |= wxACCEL_ALT;
    if (modifiers & ACCEL_SHIFT) flags |= wxACCEL_SHIFT;
    return flags;
}

// "Quit the program\nExit" gives "Quit the program"; a prompt without a line break is taken whole.
wxString PromptText(const char* prompt) {
    // The status-bar part of a prompt ends at the "\n" before the tool-tip.
    return wxString::FromUTF8(prompt).BeforeFirst('\n');
}

}  // namespace

wxBEGIN_EVENT_TABLE(WizardFrame, wxDocParentFrame)
    EVT_MENU(WxId(ID_VIEW_STATUS_BAR), WizardFrame::OnToggleStatusBar)
        EVT_UPDATE_UI(WxId(ID_VIEW_STATUS_BAR), WizardFrame::OnUpdateStatusBar)
            EVT_MENU(WxId(ID_APP_EXIT), WizardFrame::OnAppExit) EVT_IDLE(WizardFrame::OnIdle)
                EVT_MENU(WxId(ID_APP_HISTORY), WizardFrame::OnAppHistory) wxEND_EVENT_TABLE()

                    WizardFrame::WizardFrame(wxDocManager* manager, const wxString& baseTitle)
    : wxDocParentFrame(manager, nullptr, IDR_MAINFRAME, baseTitle), baseTitle_(baseTitle) {
    const std::string svg(IconSvg());
    SetIcon(wxBitmapBundle::FromSVG(svg.c_str(), wxSize(64, 64)).GetIcon(wxSize(64, 64)));

    auto* menuBar = new wxMenuBar;
    for (const PopupResource& popup : kMainMenu) {
        auto* menu = new wxMenu;
        for (const MenuItemResource& item : popup.items) {
            // Only a checkable item can take the tick that OnUpdateStatusBar sets.
            const auto kind = item.id == ID_VIEW_STATUS_BAR ? wxITEM_CHECK : wxITEM_NORMAL;
            menu->Append(WxId(item.id), wxString::FromUTF8(item.text), PromptText(item.prompt),
                         kind);
        }
        menuBar->Append(menu, wxString::FromUTF8(popup.text));
    }
    SetMenuBar(menuBar);

    std::vector<wxAcceleratorEntry> entries;
    for (const AcceleratorResource& accel : kMainAccelerators)
        entries.emplace_back(AccelFlags(accel.modifiers), KeyCode(accel.key), WxId(accel.id));
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));

    CreateStatusBarPanes();
    Bind(wxEVT_SIZE, &WizardFrame::OnSize, this);
    // Bound after the document frame's own close handler, so that it runs
    // first: a refused close must not have closed the document and its view.
    Bind(wxEVT_CLOSE_WINDOW, &WizardFrame::OnClose, this);
}

void WizardFrame::CreateStatusBarPanes() {
    // No tool bar; the status bar sits at the bottom, with the number of the
    // command that shows and hides it.
    wxStatusBar* bar = CreateStatusBar(5, wxSTB_DEFAULT_STYLE, WxId(ID_VIEW_STATUS_BAR));
    if (!bar) return;
    // Menu prompts appear in this pane too, so they leave the port and key panes alone.
    SetStatusBarPane(PANE_MESSAGE);
    LayoutPortPane();
    bar->SetStatusText(wxString::FromUTF8(LoadStringResource(IDS_READY)), PANE_MESSAGE);
}

// The title bar keeps its old text until the next UpdateCaption.
void WizardFrame::SetBaseTitle(const wxString& title) {
    baseTitle_ = title;
}

void WizardFrame::UpdateCaption(const wxString& documentTitle) {
    SetTitle(documentTitle + " - " + baseTitle_);
}

// Greying the button does not stop Close() called from the Exit command, so OnClose also checks
// the flag.
void WizardFrame::EnableClose(bool enable) {
    closeEnabled_ = enable;
    EnableCloseButton(enable);
}

void WizardFrame::SetPortPane(const wxString& text) {
    portText_ = text;
    LayoutPortPane();
}

// Gives the port pane the width its text needs, up to about half the window but at least 120 DIPs.
// With a margin of 20 and a client width of 800, at normal scaling, the limit is max(120, 400 -
// 20) = 380: a text 500 wide is shortened in the middle to 380, in a pane of 400. An empty text
// leaves just the margin.
void WizardFrame::LayoutPortPane() {
    wxStatusBar* bar = GetStatusBar();
    if (!bar) return;
    // Each pane's own border and margins around its text.
    const int margin = 2 * bar->GetBorderX() + bar->FromDIP(16);
    const int key = bar->GetTextExtent("SCRL").GetWidth() + margin;
    const int most = std::max(bar->FromDIP(120), GetClientSize().x / 2 - margin);
    const int want = portText_.empty() ? 0 : bar->GetTextExtent(portText_).GetWidth();
    const int width = std::min(want, most);
    // The -1 lets the message pane take whatever width the fixed panes leave.
    const int widths[5] = {-1, width + margin, key, key, key};
    bar->SetStatusWidths(5, widths);
    wxClientDC dc(bar);
    // Ellipsize must measure in the bar's own font, as the widths above were, or the shortened
    // text might not fit.
    dc.SetFont(bar->GetFont());
    const wxString shown =
        want > width ? wxControl::Ellipsize(portText_, dc, wxELLIPSIZE_MIDDLE, width) : portText_;
    if (bar->GetStatusText(PANE_PORT) != shown) bar->SetStatusText(shown, PANE_PORT);
}

void WizardFrame::OnSize(wxSizeEvent& event) {
    LayoutPortPane();
    // Without Skip the frame's own size handling, which lays out its contents, would not run.
    event.Skip();
}

void WizardFrame::UpdateKeyIndicators(bool caps, bool num, bool scroll) {
    wxStatusBar* bar = GetStatusBar();
    if (!bar) return;
    const bool on[3] = {caps, num, scroll};
    // The key panes must follow PANE_CAPS in the order caps, num, scroll, and kKeyIndicators must
    // keep that order too.
    for (int i = 0; i < 3; ++i) {
        const wxString text =
            on[i] ? wxString(kKeyIndicators[static_cast<std::size_t>(i)].text) : wxString();
        // This runs on each idle event, so an unchanged pane is not written again.
        if (bar->GetStatusText(PANE_CAPS + i) != text) bar->SetStatusText(text, PANE_CAPS + i);
    }
}

void WizardFrame::OnToggleStatusBar(wxCommandEvent&) {
    if (wxStatusBar* bar = GetStatusBar()) {
        bar->Show(!bar->IsShown());
        // Lays the frame out again so that the view gains or gives up the bar's space.
        SendSizeEvent();
    }
}

void WizardFrame::OnUpdateStatusBar(wxUpdateUIEvent& event) {
    const wxStatusBar* bar = GetStatusBar();
    event.Check(bar && bar->IsShown());
}

void WizardFrame::OnAppExit(wxCommandEvent&) {
    Close();
}

void WizardFrame::OnAppHistory(wxCommandEvent&) {
    // The shared database of the settings in use, or of HALVANE_HISTORY_DB.
    const WizardView* view = TheApp().View();
    // Without a view the environment decides, and if that names no database the dialog gets a
    // default-constructed one.
    const HistoryDatabase database =
        view != nullptr ? HistoryDatabaseOf(view->Settings())
                        : HistoryDatabaseFromEnvironment().value_or(HistoryDatabase{});
    HistoryDialog history(this, {}, database);
    history.ShowModal();
}

// A forced close, such as the Close(true) of WizardApp::OnPostedQuit, cannot be vetoed and passes
// even while closing is disabled.
void WizardFrame::OnClose(wxCloseEvent& event) {
    if (!closeEnabled_ && event.CanVeto()) {
        event.Veto();
        // Said where it does not block the download's own messages.
        SetStatusText("Firmware is being written: the window closes once the download has ended.",
                      PANE_MESSAGE);
        return;
    }
    // Hands the event on to the document frame's handler.
    event.Skip();
}

void WizardFrame::OnIdle(wxIdleEvent& event) {
    // The lock keys are polled because they can change while another program has the keyboard.
    UpdateKeyIndicators(wxGetKeyState(WXK_CAPITAL), wxGetKeyState(WXK_NUMLOCK),
                        wxGetKeyState(WXK_SCROLL));
    event.Skip();
}

}  // namespace halvane
