// The view's life and frame: creation, closing, the form's size and the lines
// of messages every step shares.
#include "wizard/wizard_view.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "protocol/targets.h"
#include "res/dialogs.h"
#include "res/resource.h"
#include "station/port_watcher.h"
#include "widgets/accessible_name.h"
#include "widgets/dialog_builder.h"
#include "widgets/message_box.h"
#include "widgets/styled_label.h"
#include "wizard/empty_document.h"
#include "wizard/view_internal.h"
#include "wizard/wizard_app.h"
#include "wizard/wizard_frame.h"

namespace halvane {

using namespace view;

namespace {

// Names for screen readers where a control's own text says nothing.
void NameControls(wxWindow& form) {
    if (auto* list = form.FindWindow(IDC_PORT_LIST))
        SetAccessibleName(*list, Text(IDS_NAME_PORT_LIST));
    if (auto* bar = form.FindWindow(IDC_PROGRESS)) SetAccessibleName(*bar, Text(IDS_NAME_PROGRESS));
    for (std::size_t t = 0; t < kTargetControls.size(); ++t) {
        auto* browse = form.FindWindow(kTargetControls[t].browse);
        if (!browse) continue;
        SetAccessibleName(*browse, BrowseTitle(static_cast<int>(t)));
    }
}

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(WizardView, wxView);

// clang-format off
wxBEGIN_EVENT_TABLE(WizardView, wxView)
    EVT_BUTTON(IDC_START, WizardView::OnStartClicked)
    EVT_BUTTON(IDC_BACK, WizardView::OnBackClicked)
    EVT_BUTTON(IDC_BROWSE_BOOT, WizardView::OnBrowseClicked)
    EVT_BUTTON(IDC_BROWSE_MAIN, WizardView::OnBrowseClicked)
    EVT_BUTTON(IDC_BROWSE_INT, WizardView::OnBrowseClicked)
    EVT_BUTTON(IDC_BROWSE_EXT, WizardView::OnBrowseClicked)
    EVT_BUTTON(IDC_PACKAGE, WizardView::OnPackageClicked)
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
    : startDownload_([](UpgradeEngine& engine) { return engine.Start(UpgradeStep::Download); }) {
    LoadSettings();
}

WizardView::~WizardView() {
    StopConnect();
    StopWorker();
    portWatcher_.reset();
    ClosePort();
    // A send under way ends within its time limits; its warning has no window left.
    historySender_.reset();
}

void WizardView::LoadSettings() {
    const auto error =
        halvane::LoadSettings(settings_, TheApp().FirstArgument(), ApplicationFilePath());
    if (!error) return;
    wxString text = Text(error->stringId);
    // Say which file and which value, so that the user knows what to mend.
    if (!error->detail.empty()) text += "\n" + ShownText(error->detail);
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
    // The form keeps its layout in the middle of a larger window.
    page_ = new wxPanel(frame, wxID_ANY);
    form_ = new wxPanel(page_, IDD_WIZARD_FORM);
    ApplyTemplateFont(*form_, form);
    BuildControls(*form_, form);
    form_->SetClientSize(TemplateSize(*form_, form));
    auto* centre = new wxBoxSizer(wxVERTICAL);
    centre->AddStretchSpacer();
    centre->Add(form_, 0, wxALIGN_CENTER_HORIZONTAL);
    centre->AddStretchSpacer();
    page_->SetSizer(centre);
    // A monitor of another resolution: the form is measured again.
    page_->Bind(wxEVT_DPI_CHANGED, [this](wxDPIChangedEvent& event) {
        event.Skip();
        CallAfter([this] { FitForm(true); });
    });

    portList_ = Control<wxListBox>(form_, IDC_PORT_LIST);
    start_ = Control<wxButton>(form_, IDC_START);
    back_ = Control<wxButton>(form_, IDC_BACK);
    headline_ = Control<StyledLabel>(form_, IDC_HEADLINE);
    notice_ = Control<StyledLabel>(form_, IDC_NOTICE);
    message_ = Control<StyledLabel>(form_, IDC_MESSAGE);
    reason_ = Control<StyledLabel>(form_, IDC_REASON);
    identity_ = {Control<StyledLabel>(form_, IDC_MAKER_INFO),
                 Control<StyledLabel>(form_, IDC_MODEL_INFO),
                 Control<StyledLabel>(form_, IDC_SERIAL_INFO),
                 Control<StyledLabel>(form_, IDC_VERSION_INFO)};
    progressCaption_ = Control<StyledLabel>(form_, IDC_PROGRESS_CAPTION);
    progressBar_ = Control<wxGauge>(form_, IDC_PROGRESS);
    NameControls(*form_);
    // Enter presses Start, whatever it reads at the time.
    start_->SetDefault();
    back_->SetLabel(WithMnemonic(back_->GetLabelText()));
    // A failed download's bar is framed in red.
    form_->Bind(wxEVT_PAINT, &WizardView::OnFormPaint, this);

    SetFrame(frame);
    Activate(true);

    // Ports come and go with their devices; the list follows.
    portWatcher_ = std::make_unique<PortWatcher>(
        PortWatchFolders(), [this] { CallAfter(&WizardView::RefreshPortList); });
    return true;
}

bool WizardView::OnClose(bool deleteWindow) {
    StopConnect();
    StopWorker();
    portWatcher_.reset();
    ClosePort();
    if (deleteWindow && page_) {
        page_->Destroy();
        page_ = nullptr;
        form_ = nullptr;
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

    if (auto* doc = dynamic_cast<EmptyDocument*>(GetDocument())) {
        if (frame) frame->SetBaseTitle(ShownText(settings_.titleLabel));
        doc->SetDocumentTitle(ShownText(settings_.model));
    }
    // Alt and a letter ticks a box: none of the letters of Download and Back
    // or of the menus (Exit, View, Help).
    wxString taken = "dbxvh";
    for (int t = 0; settings_.loaded && t < kTargetCount; ++t) {
        const auto index = static_cast<std::size_t>(t);
        if (auto* box = Control<wxCheckBox>(form_, kTargetControls[index].check))
            box->SetLabel(WithMnemonic(ShownText(settings_.targets[index].labelName), taken));
    }
    // The package button takes a letter that is left.
    mnemonicsTaken_ = taken;
    ShowPackage();
    FitForm(true);
}

void WizardView::FitForm(bool exact) {
    if (!form_) return;
    const wxSize need = FitControlsToText(*form_, WizardFormTemplate());
    form_->SetMinClientSize(need);
    form_->SetClientSize(need);
    WizardFrame* frame = Frame();
    if (!frame) return;
    // The window never shrinks below the form, so Start and Download stay in
    // view. It follows the form exactly at start-up and on New, and at other
    // times only where a text needs more room than the user left it.
    frame->SetMinClientSize(need);
    wxSize size = frame->GetClientSize();
    if (exact) {
        size = need;
    } else {
        size.IncTo(need);
    }
    if (size != frame->GetClientSize()) frame->SetClientSize(size);
    frame->Layout();
    page_->Layout();
}

void WizardView::ClearMessages() {
    const wxString blank(' ', 256);
    reason_->SetCaption(wxEmptyString);
    for (int id : {IDC_MESSAGE, IDC_MAKER_INFO, IDC_MODEL_INFO, IDC_SERIAL_INFO, IDC_VERSION_INFO,
                   IDC_PROGRESS_CAPTION}) {
        if (auto* control = form_->FindWindow(id)) control->SetLabel(blank);
    }
    progressCaption_->Update();
}

void WizardView::ShowError(int controlId, int stringId) {
    ClearMessages();
    if (auto* control = form_->FindWindow(controlId)) {
        control->SetLabel(Text(stringId));
        FitForm();
        control->Update();
    }
}

void WizardView::SetStatusText(const wxString& text) {
    if (WizardFrame* frame = Frame()) frame->SetStatusText(text, WizardFrame::PANE_MESSAGE);
}

void WizardView::OnUpdateAppExit(wxUpdateUIEvent& event) {
    event.Enable(exitEnabled_);
}

}  // namespace halvane
