#include "wizard/kestrano_view.h"

#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "app/dialog_builder.h"
#include "app/kestrano_app.h"
#include "app/kestrano_doc.h"
#include "app/label.h"
#include "app/main_frame.h"
#include "app/message_box.h"
#include "protocol/image_check.h"
#include "protocol/protocol.h"
#include "res/dialogs.h"
#include "res/resource.h"
#include "res/string_table.h"
#include "serial/port_names.h"
#include "settings/code_page.h"
#include "wizard/port_watcher.h"

namespace halvane {
namespace {

wxString Text(int id) {
    return wxString::FromUTF8(LoadStringResource(id));
}
// Settings written on Windows may hold code-page bytes: shown, never blank.
wxString Narrow(const std::string& text) {
    return wxString::FromUTF8(SettingsText(text));
}

template <class T>
T* Control(wxWindow* form, int id) {
    return dynamic_cast<T*>(form->FindWindow(id));
}

// The row of a target control, or -1.
int TargetOf(int id) {
    for (std::size_t t = 0; t < kTargetControls.size(); ++t) {
        if (kTargetControls[t].check == id || kTargetControls[t].browse == id)
            return static_cast<int>(t);
    }
    return -1;
}

// "*.mot" that also takes FW.MOT: the file chooser compares case for case,
// the platform the settings come from does not.
wxString AnyCasePattern(const wxString& ext) {
    wxString pattern = "*.";
    for (const wxUniChar c : ext) {
        const wxString lower = wxString(c).Lower();
        const wxString upper = wxString(c).Upper();
        pattern += lower == upper ? wxString(c) : "[" + lower + upper + "]";
    }
    return pattern;
}

// The target's extension first, then every file ("*" also takes names without
// a dot, as "*.*" does where the settings come from).
wxString FileFilter(const wxString& ext) {
    return wxString::Format("%s Files(*.%s)|%s|All Files(*.*)|*", ext, ext, AnyCasePattern(ext));
}

// A path shortened to fit its field is there in full as a tool tip.
void ShowPath(wxStaticText& field, const wxString& path) {
    field.SetLabelText(path);
    if (field.GetTextExtent(path).x > field.GetClientSize().x) {
        field.SetToolTip(path);
    } else {
        field.UnsetToolTip();
    }
}

// The folders whose links name ports, besides the built-in device table.
std::vector<std::string> PortFolders() {
    if (const char* dir = std::getenv("HALVANE_PORT_DIR")) return {dir};
    return {UserPortFolder()};
}

}  // namespace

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
    : m_startWorker(
          [](DownloadWorker& worker, const DownloadJob& job) { return worker.Start(job); }) {
    LoadSettings();
}

CKestranoView::~CKestranoView() {
    StopWorker();
    m_portWatcher.reset();
    ClosePort();
}

void CKestranoView::StopWorker() {
    if (!m_worker.Joinable()) return;
    // Only a forced close gets here while a worker runs: it goes on to its end
    // without the window, and the port is closed only after it.
    m_host.Close();
    m_worker.Join();
}

void CKestranoView::LoadSettings() {
    const auto error =
        halvane::LoadSettings(m_settings, TheApp().FirstArgument(), ApplicationFilePath());
    if (!error) return;
    wxString text = Text(error->stringId);
    // Say which file and which value, so that the user knows what to mend.
    if (!error->detail.empty()) text += "\n" + Narrow(error->detail);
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
    ApplyTemplateFont(*m_form, form);
    BuildControls(*m_form, form);
    m_form->SetClientSize(TemplateSize(*m_form, form));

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
    StopWorker();
    m_portWatcher.reset();
    ClosePort();
    if (deleteWindow && m_form) {
        m_form->Destroy();
        m_form = nullptr;
    }
    return wxView::OnClose(deleteWindow);
}

void CKestranoView::OnDraw(wxDC*) {}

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
    for (int t = 0; t < m_settings.m_targetCount && t < 4; ++t) {
        const auto index = static_cast<std::size_t>(t);
        if (auto* box = Control<wxCheckBox>(m_form, kTargetControls[index].check);
            box && index < m_settings.m_labelName.size())
            box->SetLabel(Narrow(m_settings.m_labelName[index]));
    }
    FitForm(true);
}

void CKestranoView::StartAfresh() {
    // A port still open is missing from the list until it is closed.
    ClosePort();
    for (const TargetControls& row : kTargetControls) {
        for (int id : {row.check, row.browse, row.path}) {
            if (auto* control = m_form->FindWindow(id)) control->Enable();
        }
    }
    for (CLabel* label : {m_headline, m_notice, m_message, m_progressCaption})
        label->ResetCaptionColor();
    for (CLabel* label : m_identity) label->ResetCaptionColor();
    m_progressPos = 0;
    m_progressBar->SetValue(0);
    SetStatusText(Text(IDS_READY));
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
        size.IncTo(need);
    }
    frame->SetClientSize(size);
    frame->Layout();
}

void CKestranoView::RefreshPortList() {
    if (!m_portList) return;
    int found = 0;
    CommEnumPorts(m_portNumbers.data(), kPortSlots, found);
    for (int i = static_cast<int>(m_portList->GetCount()) - 1; i >= 0; --i)
        m_portList->Delete(static_cast<unsigned>(i));
    for (int k = 0; k < found; ++k)
        m_portList->Append(wxString("COM") + m_portNumbers[static_cast<std::size_t>(k)].data());
    if (found > 0) {
        m_portName = m_portList->GetString(0);
        m_portList->SetSelection(0);
    } else {
        m_portName.clear();
    }
    UpdatePortPane();
    // An empty list because every device is closed to this user must say so, or the
    // instrument just seems to be missing.
    const std::vector<std::string> denied = CommDeniedPorts();
    if (CMainFrame* frame = Frame(); frame && found == 0 && !denied.empty()) {
        frame->SetStatusText(Narrow(std::to_string(denied.size()) +
                                    " serial port(s) could not be opened for lack of access. " +
                                    kSerialPermissionHint),
                             CMainFrame::PANE_MESSAGE);
    }
}

void CKestranoView::OnPortListActivated(wxCommandEvent&) {
    // Enter or a double click on a port: Start.
    if (m_step == STEP_CONNECT) OnStart();
}

void CKestranoView::OnPortListSelChange(wxCommandEvent&) {
    const int index = m_portList->GetSelection();
    if (index == wxNOT_FOUND) return;
    m_portName = m_portList->GetString(static_cast<unsigned>(index));
    UpdatePortPane();
}

void CKestranoView::UpdatePortPane() {
    CMainFrame* frame = Frame();
    if (!frame) return;
    if (m_portName.empty()) {
        frame->SetPortPane(wxString());
        return;
    }
    const std::string device = PortDevicePath(m_portName.utf8_string());
    frame->SetPortPane(device.empty() ? m_portName : m_portName + ": " + Narrow(device));
}

void CKestranoView::ClearMessages() {
    const wxString blank(' ', 256);
    for (int id : {IDC_MESSAGE, IDC_MAKER_INFO, IDC_MODEL_INFO, IDC_SERIAL_INFO, IDC_VERSION_INFO,
                   IDC_PROGRESS_CAPTION}) {
        if (auto* control = m_form->FindWindow(id)) control->SetLabel(blank);
    }
    m_progressCaption->Update();
}

void CKestranoView::ShowError(int controlId, int stringId) {
    ClearMessages();
    if (auto* control = m_form->FindWindow(controlId)) {
        control->SetLabel(Text(stringId));
        FitForm();
        control->Update();
    }
}

void CKestranoView::ShowTargetControls(bool show) {
    for (const TargetControls& row : kTargetControls) {
        for (int id : {row.check, row.browse, row.path}) {
            if (auto* control = m_form->FindWindow(id)) control->Show(show);
        }
    }
}

int CKestranoView::ClosePort() {
    if (m_portHandle != INVALID_COMM_HANDLE && CommClose(m_portHandle) == 0)
        m_portHandle = INVALID_COMM_HANDLE;
    return 0;
}

void CKestranoView::UpdateData(bool fromControls) {
    for (std::size_t t = 0; t < kTargetControls.size(); ++t) {
        auto* path = Control<wxStaticText>(m_form, kTargetControls[t].path);
        auto* box = Control<wxCheckBox>(m_form, kTargetControls[t].check);
        if (fromControls) {
            if (path) m_settings.m_displayPath[t] = path->GetLabelText().utf8_string();
            if (box) m_settings.m_checked[t] = box->GetValue() ? 1 : 0;
        } else {
            if (path) ShowPath(*path, Narrow(m_settings.m_displayPath[t]));
            if (box) box->SetValue(m_settings.m_checked[t] != 0);
        }
    }
}

int CKestranoView::ResetToConnectStep() {
    ClearMessages();
    m_headline->SetCaption(Text(IDS_HEADLINE));
    m_headline->SetCaptionColor(kBlue);
    m_headline->SetCaptionBold(true);
    m_headline->SetCaptionHeight(16);

    m_notice->SetCaption(Text(IDS_NOTICE_CONNECT));
    m_notice->SetCaptionBold(true);
    m_notice->SetCaptionHeight(14);
    m_notice->Blink(true);

    m_message->SetCaption(Text(IDS_MESSAGE_CONNECT));
    m_message->SetCaptionBold(true);
    m_message->SetCaptionHeight(12);

    m_start->SetLabel(Text(IDS_START));
    m_start->Enable();
    m_start->Update();
    m_back->Disable();
    m_back->Update();
    m_portList->Enable();
    m_portList->Update();

    ShowTargetControls(false);
    ClosePort();
    UpdateData(false);
    FitForm();
    FocusStart();
    return 1;
}

void CKestranoView::FocusStart() {
    if (m_start->IsEnabled()) {
        m_start->SetFocus();
        return;
    }
    // Nothing to start yet: the first target that can be ticked.
    for (const TargetControls& row : kTargetControls) {
        auto* box = Control<wxCheckBox>(m_form, row.check);
        if (box && box->IsShown() && box->IsEnabled()) {
            box->SetFocus();
            return;
        }
    }
}

void CKestranoView::SetStatusText(const wxString& text) {
    if (CMainFrame* frame = Frame()) frame->SetStatusText(text, CMainFrame::PANE_MESSAGE);
}

int CKestranoView::IdentifyInstrument() {
    int messageId = 0;
    int result = 0;
    {
        // Connecting and identifying hold the user-interface thread.
        wxBusyCursor busy;
        result = halvane::IdentifyInstrument(m_portHandle, m_portName.utf8_string(),
                                             m_settings.m_timeoutMs, m_host, messageId,
                                             m_instrumentInfo);
    }
    if (result != 1) {
        m_portHandle = INVALID_COMM_HANDLE;
        ShowError(IDC_MESSAGE, messageId);
        // A user outside the dialout group can do something about this one.
        if (messageId == IDS_CANNOT_CONNECT && CommLastOpenFailure() == PortOpenError::Permission) {
            ShowMessageBox(m_form, Narrow(CommLastOpenError() + "\n\n" + kSerialPermissionHint));
        }
        return 0;
    }
    const InstrumentInfo& info = m_instrumentInfo;
    m_identity[0]->SetCaption(Narrow(info.manufacturerText));
    m_identity[1]->SetCaption(Narrow(info.modelText));
    m_identity[2]->SetCaption(Narrow(info.serialNumberText));
    m_identity[3]->SetCaption(Narrow(info.bootloaderVersionText));
    SetUpSelectFiles();
    return 1;
}

void CKestranoView::SetUpSelectFiles() {
    m_start->SetLabel(Text(IDS_DOWNLOAD));
    m_start->Enable(m_settings.m_selectedMask != 0);
    m_back->Enable();
    for (std::size_t t = 0; t < kTargetControls.size(); ++t) {
        if (t >= m_settings.m_targetEnabled.size() || m_settings.m_targetEnabled[t] != "0")
            continue;
        for (int id :
             {kTargetControls[t].browse, kTargetControls[t].check, kTargetControls[t].path}) {
            if (auto* control = m_form->FindWindow(id)) control->Disable();
        }
    }
    m_portList->Disable();
    m_portList->Update();
    ShowTargetControls(true);
    m_message->SetCaption(Text(IDS_MESSAGE_SELECT));
    m_notice->SetCaption(Text(IDS_NOTICE_SELECT));
    m_notice->Blink(false);
    m_notice->SetCaptionColor(kBlack);
    for (std::size_t t = 0; t < m_settings.m_displayPath.size(); ++t)
        m_settings.m_displayPath[t] =
            t < m_settings.m_fileName.size() ? m_settings.m_fileName[t] : std::string();
    UpdateData(false);
    FitForm();
    FocusStart();
}

bool CKestranoView::Confirm() {
    const wxString text = Text(IDS_CONFIRM_TEXT);
    const wxString caption = Text(IDS_CONFIRM_CAPTION);
    return wxMessageBox(text, caption, wxOK | wxCANCEL, m_form) == wxOK;
}

void CKestranoView::OnStart() {
    switch (m_step) {
        case STEP_CONNECT:
            if (m_settings.m_manualDownload == 0 && m_settings.m_queryMode == 1 && !Confirm())
                return;
            if (IdentifyInstrument() != 1) return;
            m_step = STEP_SELECT_FILES;
            if (m_settings.m_manualDownload == 0 && m_settings.m_selectedMask != 0) {
                // Goes on into the download once this click has been handled.
                wxCommandEvent click(wxEVT_BUTTON, IDC_START);
                click.SetEventObject(m_start);
                wxPostEvent(m_start->GetEventHandler(), click);
            }
            return;
        case STEP_SELECT_FILES:
            if (m_settings.m_manualDownload != 0 && !Confirm()) return;
            if (StartDownload() == 1) m_step = STEP_DOWNLOADING;
            return;
        case STEP_FINISHED:
            ClosePort();
            if (CMainFrame* frame = Frame()) frame->Close();
            return;
        case STEP_DOWNLOADING:
            return;
    }
}

int CKestranoView::StartDownload() {
    auto job = std::make_unique<DownloadJob>();
    UpdateData(true);
    for (std::size_t t = 0; t < job->targetFile.size(); ++t) {
        const bool checked = m_settings.m_checked[t] == 1 && t < m_settings.m_fileName.size();
        job->targetFile[t] = checked ? &m_settings.m_fileName[t] : nullptr;
    }
    job->port = m_portHandle;
    job->window = &m_host;
    job->targetMask = m_settings.m_selectedMask;
    job->targetCount = m_settings.m_targetCount;
    job->limits = {.timeoutMs = m_settings.m_timeoutMs, .chunkSize = m_settings.m_fileReadSize};

    // A damaged or missing image is found before anything is erased.
    if (const std::optional<std::string> problem = CheckDownloadImages(*job)) {
        ShowMessageBox(m_form, Narrow(*problem));
        FocusStart();
        return 0;
    }

    m_job = std::move(job);
    m_downloadStart = std::chrono::system_clock::now();
    const bool started = m_startWorker(m_worker, *m_job);

    ClearMessages();
    m_notice->SetCaption(Text(IDS_NOTICE_DOWNLOADING));
    m_notice->Blink(true);
    m_message->SetCaption(Text(IDS_MESSAGE_DOWNLOADING));
    FitForm();
    for (wxWindow* control : {static_cast<wxWindow*>(m_start), static_cast<wxWindow*>(m_back)})
        control->Disable();
    for (const TargetControls& row : kTargetControls) {
        if (auto* control = m_form->FindWindow(row.browse)) control->Disable();
    }
    for (const TargetControls& row : kTargetControls) {
        if (auto* control = m_form->FindWindow(row.check)) control->Disable();
    }
    if (CMainFrame* frame = Frame()) frame->EnableClose(false);
    m_exitEnabled = false;
    m_progressBar->SetRange(1000);
    m_progressPos = 0;
    m_meter = TransferMeter();

    if (!started) {
        // Shown like a worker's failure: its message, then a failed end.
        CallAfter([this] {
            ShowMessageBox(m_form, Text(IDS_WORKER_NOT_STARTED));
            OnDownloadEnd(PROTO_SEND_FAILED);
        });
    }
    return 1;
}

int CKestranoView::OnDownloadProgress(std::int64_t code, std::int64_t value) {
    const ProgressChange change = m_progressState.Apply(code, value, m_progressPos);
    if (change.message) {
        m_message->SetCaption(Narrow(*change.message));
        FitForm();
    }
    if (change.positionChanged) m_progressBar->SetValue(std::clamp(m_progressPos, 0, 1000));
    return 1;
}

int CKestranoView::OnDownloadEnd(std::int64_t result) {
    const std::optional<std::string> historyWarning = RecordDownload(result);
    m_job.reset();
    m_progressBar->SetValue(1000);
    if (CMainFrame* frame = Frame()) frame->EnableClose(true);
    m_exitEnabled = true;
    ClearMessages();
    if (result == 0) {
        m_notice->SetCaption(Text(IDS_NORMAL_TERMINATION));
        m_notice->Blink(false);
        m_notice->SetCaptionColor(kBlack);
        m_message->SetCaption(Narrow(m_settings.m_successLabel));
        m_message->SetCaptionColor(kBlack);
    } else {
        m_notice->SetCaption(Text(IDS_ABNORMAL_TERMINATION));
        m_notice->Blink(false);
        m_notice->SetCaptionColor(kRed);
        m_message->SetCaption(Narrow(m_settings.m_errorLabel) +
                              wxString::Format(" (%d)", static_cast<int>(result)));
        m_message->SetCaptionColor(kRed);
    }
    m_start->SetLabel(Text(IDS_EXIT));
    m_start->Enable();
    m_start->Update();
    m_back->Disable();
    m_back->Update();
    std::optional<std::string> saveFailure;
    if (result == 0) saveFailure = SaveSettings(m_settings);
    if (m_step == STEP_DOWNLOADING) m_step = STEP_FINISHED;
    FitForm();
    SetStatusText(Text(IDS_READY));
    FocusStart();
    // The result stands; the user must still learn that the choices were lost.
    if (saveFailure) ShowMessageBox(m_form, Narrow(*saveFailure));
    if (historyWarning) ShowMessageBox(m_form, wxString::FromUTF8(*historyWarning));
    return 1;
}

void CKestranoView::OnTransfer(int, long long sent, long long total,
                               TransferMeter::Clock::time_point at) {
    if (!m_job) return;
    if (sent == 0) {
        m_meter.Start(total, at);
    } else {
        m_meter.Update(sent, at);
    }
    // The message line names the target; the pane is too narrow for both.
    const std::string pace = m_meter.Describe();
    if (total > 0 && sent >= total) {
        // The instrument may take a while yet to write what it has received.
        SetStatusText("All " + Narrow(pace.substr(0, pace.find(' '))) +
                      " bytes sent; instrument writing");
        return;
    }
    SetStatusText(Narrow(pace));
}

void CKestranoView::ChooseTargetFile(int target) {
    const auto t = static_cast<std::size_t>(target);
    if (target < 0 || t >= m_settings.m_fileName.size()) return;
    const wxString ext = t < m_settings.m_extName.size() ? Narrow(m_settings.m_extName[t]) : "";

    // The current file preselected, in its folder.
    wxString folder;
    wxString name;
    if (!m_settings.m_fileName[t].empty()) {
        wxFileName current(Narrow(ImagePath(m_settings.m_fileName[t])));
        current.MakeAbsolute();
        folder = current.GetPath();
        name = current.GetFullName();
    }
    wxFileDialog dialog(Frame(), "Open", folder, name, FileFilter(ext),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    dialog.SetFilterIndex(0);
    if (dialog.ShowModal() != wxID_OK) return;

    // GTK knows the path only once its dialog has been shown; a path set
    // without showing it is kept as folder and name.
    wxString chosen = dialog.GetPath();
    if (chosen.empty() && !dialog.GetFilename().empty())
        chosen = wxFileName(dialog.GetDirectory(), dialog.GetFilename()).GetFullPath();
    const std::string path = chosen.utf8_string();
    m_settings.m_fileName[t] = path;
    m_settings.m_displayPath[t] = path;
    UpdateData(false);
}

void CKestranoView::UpdateTargetSelection(std::uint32_t bit) {
    UpdateData(true);
    const auto t = static_cast<std::size_t>(std::countr_zero(bit));
    if (t < m_settings.m_checked.size() && m_settings.m_checked[t] == 1) {
        m_settings.m_selectedMask |= bit;
    } else {
        m_settings.m_selectedMask &= ~bit;
    }
    if (m_settings.m_selectedMask == 0) {
        m_start->Disable();
    } else if (!m_start->IsEnabled()) {
        m_start->Enable();
    }
    m_start->Update();
}

void CKestranoView::OnBack() {
    if (m_step != STEP_SELECT_FILES) return;
    ResetToConnectStep();
    m_step = STEP_CONNECT;
}

long CKestranoView::HandleNotification(std::uint32_t message, std::int64_t wParam,
                                       std::int64_t lParam) {
    if (message == WM_DOWNLOAD_PROGRESS) return OnDownloadProgress(wParam, lParam);
    if (message != WM_DOWNLOAD_END) return 0;
    const int handled = OnDownloadEnd(wParam);
    // The worker ends once this has returned.
    CallAfter([this] { m_worker.Join(); });
    return handled;
}

void CKestranoView::OnStartClicked(wxCommandEvent&) {
    OnStart();
}
void CKestranoView::OnBackClicked(wxCommandEvent&) {
    OnBack();
}
void CKestranoView::OnBrowseClicked(wxCommandEvent& event) {
    ChooseTargetFile(TargetOf(event.GetId()));
}
void CKestranoView::OnCheckClicked(wxCommandEvent& event) {
    const int t = TargetOf(event.GetId());
    if (t >= 0 && m_step == STEP_SELECT_FILES) UpdateTargetSelection(1u << t);
}
void CKestranoView::OnUpdateAppExit(wxUpdateUIEvent& event) {
    event.Enable(m_exitEnabled);
}

}  // namespace halvane
