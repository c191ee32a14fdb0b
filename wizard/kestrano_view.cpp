// The view's life and frame: creation, closing, the form's size and the lines
// of messages every step shares.
#include "wizard/kestrano_view.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/utils.h>

#include "app/dialog_builder.h"
#include "app/kestrano_app.h"
#include "app/kestrano_doc.h"
#include "app/label.h"
#include "app/main_frame.h"
#include "app/message_box.h"
#include "res/dialogs.h"
#include "res/resource.h"
#include "wizard/port_watcher.h"
#include "wizard/view_internal.h"

namespace halvane {

using namespace view;

wxIMPLEMENT_DYNAMIC_CLASS(CKestranoView, wxView);

// clang-format off
wxBEGIN_EVENT_TABLE(CKestranoView, wxView)
    EVT_BUTTON(IDC_START, CKestranoView::OnStartClicked)
    EVT_BUTTON(IDC_BACK, CKestranoView::OnBackClicked)
    EVT_BUTTON(IDC_BROWSE_BOOT, CKestranoView::OnBrowseClicked)
    EVT_BUTTON(IDC_BROWSE_MAIN, CKestranoView::OnBrowseClicked)
    EVT_BUTTON(IDC_BROWSE_INT, CKestranoView::OnBrowseClicked)
    EVT_BUTTON(IDC_BROWSE_EXT, CKestranoView::OnBrowseClicked)
    EVT_CHECKBOX(IDC_CHECK_BOOT, CKestranoView::OnCheckClicked)
    EVT_CHECKBOX(IDC_CHECK_MAIN, CKestranoView::OnCheckClicked)
    EVT_CHECKBOX(IDC_CHECK_INT, CKestranoView::OnCheckClicked)
    EVT_CHECKBOX(IDC_CHECK_EXT, CKestranoView::OnCheckClicked)
    EVT_LISTBOX(IDC_PORT_LIST, CKestranoView::OnPortListSelChange)
    EVT_LISTBOX_DCLICK(IDC_PORT_LIST, CKestranoView::OnPortListActivated)
    EVT_UPDATE_UI(WxId(ID_APP_EXIT), CKestranoView::OnUpdateAppExit)
wxEND_EVENT_TABLE()
    // clang-format on

    CKestranoView::CKestranoView()
    : m_startDownload([](UpgradeEngine& engine) { return engine.Start(UpgradeStep::Download); }) {
    LoadSettings();
}

// The same steps as in OnClose, for a view destroyed without it. The connection and the worker are
// dealt with before ClosePort, and the watcher must go because its callback holds this view.
CKestranoView::~CKestranoView() {
    StopConnect();
    StopWorker();
    m_portWatcher.reset();
    ClosePort();
}

void CKestranoView::LoadSettings() {
    const auto error =
        halvane::LoadSettings(m_settings, TheApp().FirstArgument(), ApplicationFilePath());
    if (!error) return;
    wxString text = Text(error->stringId);
    // Say which file and which value, so that the user knows what to mend.
    if (!error->detail.empty()) text += "\n" + Narrow(error->detail);
    // Called from the constructor, before there is a form, hence no parent window. The constructor
    // still completes after PostQuit, so the view exists for a time without usable settings.
    ShowMessageBox(nullptr, text);
    TheApp().PostQuit();
}

CMainFrame* CKestranoView::Frame() const {
    return TheApp().MainFrame();
}

bool CKestranoView::OnCreate(wxDocument* doc, long flags) {
    if (!wxView::OnCreate(doc, flags)) return false;
    CMainFrame* frame = Frame();
    if (!frame) return false;

    const DialogTemplate& form = WizardFormTemplate();
    m_form = new wxPanel(frame, IDD_KESTRANO_FORM);
    // The font goes on before the controls are built, since wx children take over their parent's
    // font when created and dialog units are measured by it.
    ApplyTemplateFont(*m_form, form);
    BuildControls(*m_form, form);
    m_form->SetClientSize(TemplateSize(*m_form, form));

    // Looked up once BuildControls has made them. These pointers do not own, and OnClose clears
    // only m_form, so they may be used only while m_form is set.
    m_portList = Control<wxListBox>(m_form, IDC_PORT_LIST);
    m_start = Control<wxButton>(m_form, IDC_START);
    m_back = Control<wxButton>(m_form, IDC_BACK);
    m_headline = Control<CLabel>(m_form, IDC_HEADLINE);
    m_notice = Control<CLabel>(m_form, IDC_NOTICE);
    m_message = Control<CLabel>(m_form, IDC_MESSAGE);
    m_identity = {Control<CLabel>(m_form, IDC_MAKER_INFO), Control<CLabel>(m_form, IDC_MODEL_INFO),
                  Control<CLabel>(m_form, IDC_SERIAL_INFO),
                  Control<CLabel>(m_form, IDC_VERSION_INFO)};
    m_progressCaption = Control<CLabel>(m_form, IDC_PROGRESS_CAPTION);
    m_progressBar = Control<wxGauge>(m_form, IDC_PROGRESS);
    // Enter presses Start, whatever it reads at the time.
    m_start->SetDefault();

    SetFrame(frame);
    Activate(true);

    // Ports come and go with their devices; the list follows.
    m_portWatcher = std::make_unique<PortWatcher>(
        PortFolders(), [this] { CallAfter(&CKestranoView::RefreshPortList); });
    return true;
}

bool CKestranoView::OnClose(bool deleteWindow) {
    StopConnect();
    StopWorker();
    m_portWatcher.reset();
    ClosePort();
    // Destroyed only after the connection, the worker and the watcher have been dealt with.
    // Clearing m_form makes a later FitForm return at once.
    if (deleteWindow && m_form) {
        m_form->Destroy();
        m_form = nullptr;
    }
    return wxView::OnClose(deleteWindow);
}

void CKestranoView::OnDraw(wxDC*) {}

// GetUserReadableName prefers the document's title to its file name, so a title that has been set
// is what the caption gets.
void CKestranoView::OnChangeFilename() {
    if (CMainFrame* frame = Frame(); frame && GetDocument())
        frame->UpdateCaption(GetDocument()->GetUserReadableName());
}

void CKestranoView::OnInitialUpdate() {
    CMainFrame* frame = Frame();
    // New and Open show the first step as at start-up from any step they are
    // allowed in, the finished one included; Start must mean Start.
    StartAfresh();
    RefreshPortList();
    ResetToConnectStep();
    m_step = STEP_CONNECT;

    if (auto* doc = dynamic_cast<CKestranoDoc*>(GetDocument())) {
        if (frame) frame->SetBaseTitle(Narrow(m_settings.m_titleLabel));
        doc->SetDocumentTitle(Narrow(m_settings.m_model));
    }
    // Bounded by the four rows and by the names given: a count of 6 labels rows 0 to 3, and a
    // count of 2 leaves rows 2 and 3 with the captions they had.
    for (int t = 0; t < m_settings.m_targetCount && t < 4; ++t) {
        const auto index = static_cast<std::size_t>(t);
        if (auto* box = Control<wxCheckBox>(m_form, kTargetControls[index].check);
            box && index < m_settings.m_labelName.size())
            box->SetLabel(Narrow(m_settings.m_labelName[index]));
    }
    // Last, because the captions just set decide how much room the form needs.
    FitForm(true);
}

void CKestranoView::FitForm(bool exact) {
    if (!m_form) return;
    const wxSize need = FitControlsToText(*m_form, WizardFormTemplate());
    CMainFrame* frame = Frame();
    if (!frame) {
        m_form->SetClientSize(need);
        return;
    }
    // The frame follows the form: exactly at start-up and on New, and at other
    // times only where a text needs more room than the user left it.
    wxSize size = frame->GetClientSize();
    if (!exact && size.x >= need.x && size.y >= need.y) return;
    if (exact) {
        size = need;
    } else {
        // Each side grows on its own and neither shrinks: a need of 500 x 400 in a client area of
        // 600 x 350 gives 600 x 400, where exact would give 500 x 400.
        size.IncTo(need);
    }
    frame->SetClientSize(size);
    // Asked for outright, because a frame whose size stays the same gets no size event to lay it
    // out.
    frame->Layout();
}

// Needs the form to exist. The headline and the notice are not in the list and keep their text.
void CKestranoView::ClearMessages() {
    const wxString blank(' ', 256);
    for (int id : {IDC_MESSAGE, IDC_MAKER_INFO, IDC_MODEL_INFO, IDC_SERIAL_INFO, IDC_VERSION_INFO,
                   IDC_PROGRESS_CAPTION}) {
        if (auto* control = m_form->FindWindow(id)) control->SetLabel(blank);
    }
    // Painted at once, not when the event loop next runs, so the old caption is gone even if the
    // caller goes on working.
    m_progressCaption->Update();
}

void CKestranoView::ShowError(int controlId, int stringId) {
    // Cleared first, because controlId may be one of the lines ClearMessages blanks. An id the
    // form lacks leaves the lines cleared and shows nothing.
    ClearMessages();
    if (auto* control = m_form->FindWindow(controlId)) {
        control->SetLabel(Text(stringId));
        FitForm();
        control->Update();
    }
}

void CKestranoView::SetStatusText(const wxString& text) {
    if (CMainFrame* frame = Frame()) frame->SetStatusText(text, CMainFrame::PANE_MESSAGE);
}

// wx asks this repeatedly when idle, so changing m_exitEnabled is enough to grey or free the Exit
// command.
void CKestranoView::OnUpdateAppExit(wxUpdateUIEvent& event) {
    event.Enable(m_exitEnabled);
}

}  // namespace halvane
