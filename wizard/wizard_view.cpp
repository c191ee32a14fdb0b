// The view's life and frame: creation, closing, the form's size and the lines
// of messages every step shares.
#include "wizard/wizard_view.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/utils.h>

#include "res/dialogs.h"
#include "res/resource.h"
#include "widgets/dialog_builder.h"
#include "widgets/message_box.h"
#include "widgets/styled_label.h"
#include "wizard/empty_document.h"
#include "wizard/port_watcher.h"
#include "wizard/view_internal.h"
#include "wizard/wizard_app.h"
#include "wizard/wizard_frame.h"

namespace halvane {

using namespace view;

wxIMPLEMENT_DYNAMIC_CLASS(WizardView, wxView);

// clang-format off
wxBEGIN_EVENT_TABLE(WizardView, wxView)
    EVT_BUTTON(IDC_START, WizardView::OnStartClicked)
    EVT_BUTTON(IDC_BACK, WizardView::OnBackClicked)
    EVT_BUTTON(IDC_BROWSE_BOOT, WizardView::OnBrowseClicked)
    EVT_BUTTON(IDC_BROWSE_MAIN, WizardView::OnBrowseClicked)
    EVT_BUTTON(IDC_BROWSE_INT, WizardView::OnBrowseClicked)
    EVT_BUTTON(IDC_BROWSE_EXT, WizardView::OnBrowseClicked)
    EVT_CHECKBOX(IDC_CHECK_BOOT, WizardView::OnCheckClicked)
    EVT_CHECKBOX(IDC_CHECK_MAIN, WizardView::OnCheckClicked)
    EVT_CHECKBOX(IDC_CHECK_INT, WizardView::OnCheckClicked)
    EVT_CHECKBOX(IDC_CHECK_EXT, WizardView::OnCheckClicked)
    EVT_LISTBOX(IDC_PORT_LIST, WizardView::OnPortListSelChange)
    EVT_LISTBOX_DCLICK(IDC_PORT_LIST, WizardView::OnPortListActivated)
    EVT_UPDATE_UI(WxId(ID_APP_EXIT), WizardView::OnUpdateAppExit)
wxEND_EVENT_TABLE()
    // clang-format on

    WizardView::WizardView()
    : m_startDownload([](UpgradeEngine& engine) { return engine.Start(UpgradeStep::Download); }) {
    LoadSettings();
}

WizardView::~WizardView() {
    StopConnect();
    StopWorker();
    m_portWatcher.reset();
    ClosePort();
}

void WizardView::LoadSettings() {
    const auto error =
        halvane::LoadSettings(m_settings, TheApp().FirstArgument(), ApplicationFilePath());
    if (!error) return;
    wxString text = Text(error->stringId);
    // Say which file and which value, so that the user knows what to mend.
    if (!error->detail.empty()) text += "\n" + Narrow(error->detail);
    ShowMessageBox(nullptr, text);
    TheApp().PostQuit();
}

WizardFrame* WizardView::Frame() const {
    return TheApp().MainFrame();
}

bool WizardView::OnCreate(wxDocument* doc, long flags) {
    if (!wxView::OnCreate(doc, flags)) return false;
    WizardFrame* frame = Frame();
    if (!frame) return false;

    const DialogTemplate& form = WizardFormTemplate();
    m_form = new wxPanel(frame, IDD_WIZARD_FORM);
    ApplyTemplateFont(*m_form, form);
    BuildControls(*m_form, form);
    m_form->SetClientSize(TemplateSize(*m_form, form));

    m_portList = Control<wxListBox>(m_form, IDC_PORT_LIST);
    m_start = Control<wxButton>(m_form, IDC_START);
    m_back = Control<wxButton>(m_form, IDC_BACK);
    m_headline = Control<StyledLabel>(m_form, IDC_HEADLINE);
    m_notice = Control<StyledLabel>(m_form, IDC_NOTICE);
    m_message = Control<StyledLabel>(m_form, IDC_MESSAGE);
    m_identity = {Control<StyledLabel>(m_form, IDC_MAKER_INFO),
                  Control<StyledLabel>(m_form, IDC_MODEL_INFO),
                  Control<StyledLabel>(m_form, IDC_SERIAL_INFO),
                  Control<StyledLabel>(m_form, IDC_VERSION_INFO)};
    m_progressCaption = Control<StyledLabel>(m_form, IDC_PROGRESS_CAPTION);
    m_progressBar = Control<wxGauge>(m_form, IDC_PROGRESS);
    // Enter presses Start, whatever it reads at the time.
    m_start->SetDefault();

    SetFrame(frame);
    Activate(true);

    // Ports come and go with their devices; the list follows.
    m_portWatcher = std::make_unique<PortWatcher>(
        PortFolders(), [this] { CallAfter(&WizardView::RefreshPortList); });
    return true;
}

bool WizardView::OnClose(bool deleteWindow) {
    StopConnect();
    StopWorker();
    m_portWatcher.reset();
    ClosePort();
    if (deleteWindow && m_form) {
        m_form->Destroy();
        m_form = nullptr;
    }
    return wxView::OnClose(deleteWindow);
}

void WizardView::OnDraw(wxDC*) {}

void WizardView::OnChangeFilename() {
    if (WizardFrame* frame = Frame(); frame && GetDocument())
        frame->UpdateCaption(GetDocument()->GetUserReadableName());
}

void WizardView::OnInitialUpdate() {
    WizardFrame* frame = Frame();
    // New and Open show the first step as at start-up from any step they are
    // allowed in, the finished one included; Start must mean Start.
    StartAfresh();
    RefreshPortList();
    ResetToConnectStep();
    m_step = STEP_CONNECT;

    if (auto* doc = dynamic_cast<EmptyDocument*>(GetDocument())) {
        if (frame) frame->SetBaseTitle(Narrow(m_settings.m_titleLabel));
        doc->SetDocumentTitle(Narrow(m_settings.m_model));
    }
    for (int t = 0; t < m_settings.m_targetCount && t < 4; ++t) {
        const auto index = static_cast<std::size_t>(t);
        if (auto* box = Control<wxCheckBox>(m_form, kTargetControls[index].check);
            box && index < m_settings.m_labelName.size())
            box->SetLabel(Narrow(m_settings.m_labelName[index]));
    }
    FitForm(true);
}

void WizardView::FitForm(bool exact) {
    if (!m_form) return;
    const wxSize need = FitControlsToText(*m_form, WizardFormTemplate());
    WizardFrame* frame = Frame();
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
        size.IncTo(need);
    }
    frame->SetClientSize(size);
    frame->Layout();
}

void WizardView::ClearMessages() {
    const wxString blank(' ', 256);
    for (int id : {IDC_MESSAGE, IDC_MAKER_INFO, IDC_MODEL_INFO, IDC_SERIAL_INFO, IDC_VERSION_INFO,
                   IDC_PROGRESS_CAPTION}) {
        if (auto* control = m_form->FindWindow(id)) control->SetLabel(blank);
    }
    m_progressCaption->Update();
}

void WizardView::ShowError(int controlId, int stringId) {
    ClearMessages();
    if (auto* control = m_form->FindWindow(controlId)) {
        control->SetLabel(Text(stringId));
        FitForm();
        control->Update();
    }
}

void WizardView::SetStatusText(const wxString& text) {
    if (WizardFrame* frame = Frame()) frame->SetStatusText(text, WizardFrame::PANE_MESSAGE);
}

void WizardView::OnUpdateAppExit(wxUpdateUIEvent& event) {
    event.Enable(m_exitEnabled);
}

}  // namespace halvane
