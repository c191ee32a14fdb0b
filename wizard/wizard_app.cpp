#include "wizard/wizard_app.h"

#include <wx/fileconf.h>
#include <wx/filedlg.h>
#include <wx/filehistory.h>
#include <wx/filename.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "history/upgrade_record.h"
#include "package/trust.h"
#include "res/resource.h"
#include "res/string_table.h"
#include "settings/upgrade_settings.h"
#include "widgets/about_dialog.h"
#include "widgets/message_box.h"
#include "wizard/demo_session.h"
#include "wizard/empty_document.h"
#include "wizard/session_end.h"
#include "wizard/station_window.h"
#include "wizard/view_internal.h"
#include "wizard/wizard_frame.h"
#include "wizard/wizard_view.h"

namespace halvane {
namespace {

// The recent-file list holds four entries.
class WizardDocManager : public wxDocManager {
public:
    wxFileHistory* OnCreateFileHistory() override { return new wxFileHistory(kRecentFileCount); }
};

}  // namespace

WizardApp& TheApp() {
    return *static_cast<WizardApp*>(wxApp::GetInstance());
}

wxBEGIN_EVENT_TABLE(WizardApp, wxApp) EVT_MENU(WxId(ID_APP_ABOUT), WizardApp::OnAppAbout)
    EVT_MENU(WxId(ID_FILE_NEW), WizardApp::OnFileNew)
        EVT_MENU(WxId(ID_FILE_OPEN), WizardApp::OnFileOpen)
            EVT_MENU(WxId(ID_APP_STATION), WizardApp::OnAppStation)
                EVT_UPDATE_UI(WxId(ID_APP_STATION), WizardApp::OnUpdateAppStation)
                    EVT_QUERY_END_SESSION(WizardApp::OnQueryEndSession)
                        EVT_END_SESSION(WizardApp::OnEndSession) wxEND_EVENT_TABLE()

                            WizardApp::WizardApp() {
    SetAppName(wxString::FromUTF8(LoadStringResource(IDS_APP_NAME)));
}

WizardApp::~WizardApp() = default;

bool WizardApp::OnInit() {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(argv[i].utf8_string());
    return StartUp(arguments);
}

int WizardApp::OnExit() {
    ShutDown();
    return wxApp::OnExit();
}

std::string WizardApp::ConfigFilePath() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".config";
    } else {
        return {};
    }
    return (base / "halvane" / "halvane.conf").string();
}

bool WizardApp::StartUp(const std::vector<std::string>& arguments) {
    quitPosted_ = false;
    firstArgument_.reset();
    package_.reset();
    demo_.reset();
    stationOnly_ = false;
    endAfterStation_ = false;
    // Arguments beginning with "-" are switches, "--package" with the package
    // after it; the first other one names the file.
    constexpr std::string_view kPackageSwitch = "--package";
    bool demo = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--demo") demo = true;
        if (argument == "--station") stationOnly_ = true;
        if (argument == kPackageSwitch && i + 1 < arguments.size()) {
            package_ = arguments[++i];
            continue;
        }
        if (argument.starts_with(std::string(kPackageSwitch) + "=")) {
            package_ = argument.substr(kPackageSwitch.size() + 1);
            continue;
        }
        if (argument.empty() || argument[0] == '-' || firstArgument_) continue;
        firstArgument_ = argument;
    }
    // The settings file is looked up in the program's folder; the document is
    // that same file, wherever the program was started from.
    if (firstArgument_)
        firstArgument_ = SettingsArgumentPath(*firstArgument_, ApplicationFilePath());
    // Ctrl+C, a kill or a terminal closing ends the program cleanly: a download
    // safely stopped and recorded, the port given back, the demo's folder removed.
    CatchInterruptSignals(&OnInterruptSignal);
    if (demo && !StartDemo()) return false;

    docManager_ = std::make_unique<WizardDocManager>();
    docManager_->SetMaxDocsOpen(1);
    // Any file opens as the document; the view's initial update replaces the
    // frame's title before the frame is shown.
    const wxString name = GetAppName();
    new wxDocTemplate(docManager_.get(), name, "*", wxString(), wxString(), name + ".Document",
                      name + ".View", CLASSINFO(EmptyDocument), CLASSINFO(WizardView),
                      wxTEMPLATE_VISIBLE);
    LoadRecentFiles();

    auto* frame = new WizardFrame(docManager_.get(), name);
    SetTopWindow(frame);

    wxDocument* document = nullptr;
    if (firstArgument_) {
        wxFileName name(wxString::FromUTF8(*firstArgument_));
        name.MakeAbsolute();
        document = docManager_->CreateDocument(name.GetFullPath(), wxDOC_SILENT);
    } else {
        document = docManager_->CreateDocument(wxString(), wxDOC_NEW);
    }
    if (!document) {
        frame->Destroy();
        return false;
    }
    if (stationOnly_) {
        // The wizard stays hidden; its settings are the station's.
        if (View()) View()->OnInitialUpdate();
        // A package that is refused has said why; the station does not open.
        if ((!package_ || (View() && View()->OpenPackage(*package_))) && OpenStation()) return true;
        // The view lets go of its page before the frame that holds it goes.
        docManager_->CloseDocuments(true);
        frame->Destroy();
        return false;
    }
    return InitialUpdateAndShow();
}

bool WizardApp::InitialUpdateAndShow() {
    WizardFrame* frame = MainFrame();
    WizardView* view = View();
    if (!frame || !view) return false;
    view->OnInitialUpdate();
    frame->Show(true);
    // In front with the keyboard, even where no window manager hands it over,
    // so that Enter presses Start at once.
    frame->Raise();
    frame->Update();
    // Refused: the window stays open, having said why.
    if (package_ && !quitPosted_) view->OpenPackage(*package_);
    return true;
}

bool WizardApp::StartDemo() {
    try {
        demo_ = std::make_unique<DemoSession>(stationOnly_ ? DemoSession::Kind::UnitsInTurn
                                                           : DemoSession::Kind::OneInstrument);
    } catch (const std::exception& e) {
        ShowMessageBox(nullptr, "The demo could not be set up:\n" + wxString::FromUTF8(e.what()));
        return false;
    }
    // Its own settings file, whatever else was named.
    firstArgument_ = demo_->SettingsPath();
    return true;
}

void WizardApp::OnInterruptSignal(int signal) {
    WizardApp& app = TheApp();
    ++app.interrupts_;
    app.lastSignal_ = signal;
    // Units under way, or a download, stop at their next safe point and are
    // recorded first; the program then ends.
    if (StationWindow* station = app.StationView(); station && station->Running()) {
        app.endAfterStation_ = true;
        station->EndAndClose(app.interrupts_ >= 2);
        return;
    }
    if (WizardView* view = app.View(); view && view->InterruptDownload(app.interrupts_ >= 2))
        return;
    app.EndBySignal();
}

void WizardApp::EndBySignal() {
    if (lastSignal_ == 0) {
        // Told to end by the session, not by a signal: an ordinary end.
        PostQuit();
        return;
    }
    if (WizardView* view = View()) view->ReleasePort();
    demo_.reset();
    // Ends as the signal would have, even from inside a message box.
    std::signal(lastSignal_, SIG_DFL);
    std::raise(lastSignal_);
}

void WizardApp::OnQueryEndSession(wxCloseEvent& event) {
    // A logout or shutdown waits while firmware is being written.
    const StationWindow* station = StationView();
    const bool busy = (View() && View()->IsBusy()) || (station && station->Running());
    if (busy && event.CanVeto()) {
        event.Veto();
        return;
    }
    event.Skip();
}

void WizardApp::OnEndSession(wxCloseEvent& event) {
    // The session ends regardless: the download stops now, with the cancel
    // record, and is recorded before the window goes.
    if (WizardView* view = View()) view->InterruptDownload(true);
    // Its units stop now and are recorded as the window goes.
    if (StationWindow* station = StationView()) station->Destroy();
    event.Skip();
}

void WizardApp::ShutDown() {
    if (docManager_) {
        // The demo's settings file is gone after the demo: not a recent file.
        if (!demo_) SaveRecentFiles();
        docManager_.reset();
    }
    demo_.reset();
}

WizardFrame* WizardApp::MainFrame() const {
    return dynamic_cast<WizardFrame*>(GetTopWindow());
}

WizardView* WizardApp::View() const {
    if (!docManager_) return nullptr;
    for (wxDocument* document : docManager_->GetDocumentsVector())
        for (wxView* view : document->GetViewsVector())
            if (auto* wizard = dynamic_cast<WizardView*>(view)) return wizard;
    return nullptr;
}

StationWindow* WizardApp::StationView() const {
    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* station = dynamic_cast<StationWindow*>(window);
            station && !station->IsBeingDeleted())
            return station;
    }
    return nullptr;
}

StationWindow* WizardApp::OpenStation() {
    WizardView* view = View();
    WizardFrame* frame = MainFrame();
    if (!view || !frame || view->IsBusy() || StationView()) return nullptr;
    // The images as the wizard would send them: the release package's, or the
    // checked files where the bench takes loose files.
    StationJob job;
    // Here a second stop is the view's closing.
    job.stopAgain = "Close the station view to stop anyway.";
    if (const auto& package = view->Package()) {
        job.request = view->PackageRequest();
        job.package = UpgradePackageOf(package->package);
    } else if (const auto refused =
                   LooseImagesRefused(LoadPackageTrust(view->Settings().iniPath))) {
        ShowMessageBox(frame->IsShown() ? frame : nullptr, wxString::FromUTF8(*refused));
        return nullptr;
    } else {
        job.request = CheckedTargetsRequest(view->Settings());
    }
    auto* station =
        new StationWindow(frame, std::move(job), view->Settings(), [this] { OnStationClosed(); });
    // The wizard waits meanwhile: it would otherwise open a port the station owns.
    frame->Disable();
    station->Show();
    station->Raise();
    return station;
}

void WizardApp::OnStationClosed() {
    if (endAfterStation_) {
        EndBySignal();
        return;
    }
    if (stationOnly_) {
        PostQuit();
        return;
    }
    if (WizardFrame* frame = MainFrame()) {
        frame->Enable();
        frame->Raise();
    }
}

void WizardApp::OnAppStation(wxCommandEvent&) {
    OpenStation();
}

void WizardApp::OnUpdateAppStation(wxUpdateUIEvent& event) {
    // Not while a connection or download holds a port, nor from a later step,
    // whose instrument is still connected.
    const WizardView* view = View();
    event.Enable(view && !view->IsBusy() && view->Step() == STEP_CONNECT && !StationView());
}

void WizardApp::PostQuit() {
    quitPosted_ = true;
    CallAfter(&WizardApp::OnPostedQuit);
}

void WizardApp::OnPostedQuit() {
    if (WizardFrame* frame = MainFrame()) frame->Close(true);
    ExitMainLoop();
}

void WizardApp::OnAppAbout(wxCommandEvent&) {
    AboutDialog about(MainFrame());
    about.ShowModal();
}

void WizardApp::OnFileNew(wxCommandEvent&) {
    WizardView* view = View();
    // Resetting the view would close the port under a running download or
    // connection.
    if (!view || view->IsBusy()) return;
    auto* document = view->GetDocument();
    if (!document->OnNewDocument()) return;
    view->OnInitialUpdate();
}

void WizardApp::OnFileOpen(wxCommandEvent&) {
    WizardView* view = View();
    if (!view || view->IsBusy()) return;
    wxFileDialog dialog(MainFrame(), "Open", wxString(), wxString(), "All Files (*.*)|*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    const wxString path = view::ChosenPath(dialog);
    auto* document = view->GetDocument();
    if (!document->OnOpenDocument(path)) return;
    docManager_->AddFileToHistory(path);
    view->OnInitialUpdate();
}

void WizardApp::LoadRecentFiles() {
    const std::string path = ConfigFilePath();
    if (path.empty()) return;
    wxFileConfig config(GetAppName(), wxString(), wxString::FromUTF8(path), wxString(),
                        wxCONFIG_USE_LOCAL_FILE);
    config.SetPath("/Recent File List");
    wxFileHistory* history = docManager_->GetFileHistory();
    // Added oldest first, so that File1 ends up at the top.
    for (int n = kRecentFileCount; n >= 1; --n) {
        wxString file;
        if (config.Read(wxString::Format("File%d", n), &file) && !file.empty())
            history->AddFileToHistory(file);
    }
}

void WizardApp::SaveRecentFiles() {
    const std::string path = ConfigFilePath();
    if (path.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    wxFileConfig config(GetAppName(), wxString(), wxString::FromUTF8(path), wxString(),
                        wxCONFIG_USE_LOCAL_FILE);
    config.DeleteGroup("/Recent File List");
    config.SetPath("/Recent File List");
    const wxFileHistory* history = docManager_->GetFileHistory();
    for (size_t i = 0; i < history->GetCount(); ++i)
        config.Write(wxString::Format("File%d", static_cast<int>(i + 1)),
                     history->GetHistoryFile(i));
    config.Flush();
}

}  // namespace halvane
