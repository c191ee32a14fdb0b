// The application object: registers the one document template, opens the
// document named on the command line or a new one, and keeps the recent-file list
// in the user's configuration file.
#pragma once

#include <wx/app.h>
#include <wx/docview.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvane {

class WizardFrame;
class WizardView;
class DemoSession;
class StationWindow;

class WizardApp : public wxApp {
public:
    WizardApp();
    ~WizardApp() override;

    bool OnInit() override;
    int OnExit() override;

    // Start-up with the program's arguments (without the program's own name);
    // false ends the application at once. "--demo" runs against a simulated
    // instrument with settings and images of its own; "--package P" starts
    // with the release package P loaded (a refusal is shown in the window);
    // "--station" opens the station view alone (with "--demo", against
    // simulated units plugged in turn).
    bool StartUp(const std::vector<std::string>& arguments);
    // Saves the recent-file list and lets go of the document machinery.
    void ShutDown();

    // The first argument that is not a switch, a relative one taken in the
    // program's folder: the settings file and the document.
    const std::optional<std::string>& FirstArgument() const { return firstArgument_; }
    // The demo's folder, instrument and settings; null outside the demo.
    const DemoSession* Demo() const { return demo_.get(); }
    // The release package named with --package, as named.
    const std::optional<std::string>& PackageArgument() const { return package_; }

    // The station view, while it is open.
    StationWindow* StationView() const;
    // Opens the station view on the checked targets and files of the view's
    // settings; none while the wizard is busy.
    StationWindow* OpenStation();

    WizardFrame* MainFrame() const;
    WizardView* View() const;
    wxDocManager* DocManager() const { return docManager_.get(); }

    // Ends the application once the current message has been handled.
    void PostQuit();
    // Ends the program by the signal it was told to end with, once its port is
    // given back and the demo's folder removed; without a signal, as Exit does.
    void EndBySignal();
    bool QuitPosted() const { return quitPosted_; }

    // The user's configuration file (recent-file list).
    static std::string ConfigFilePath();

private:
    void OnAppAbout(wxCommandEvent& event);
    void OnFileNew(wxCommandEvent& event);
    void OnFileOpen(wxCommandEvent& event);
    void OnAppStation(wxCommandEvent& event);
    void OnUpdateAppStation(wxUpdateUIEvent& event);
    // The station view has closed: the wizard is back, or the program ends.
    void OnStationClosed();
    void OnPostedQuit();
    bool StartDemo();
    // A signal: a download stops at its next safe point and is recorded, then
    // the program ends; without one it ends at once.
    static void OnInterruptSignal(int signal);
    void OnQueryEndSession(wxCloseEvent& event);
    void OnEndSession(wxCloseEvent& event);
    bool InitialUpdateAndShow();
    void LoadRecentFiles();
    void SaveRecentFiles();

    std::unique_ptr<DemoSession> demo_;  // outlives the documents that use it
    std::unique_ptr<wxDocManager> docManager_;
    std::optional<std::string> firstArgument_;
    std::optional<std::string> package_;
    bool quitPosted_ = false;
    bool stationOnly_ = false;      // --station: the program is the station view
    bool endAfterStation_ = false;  // a signal: the program ends once the station has
    int interrupts_ = 0;
    int lastSignal_ = 0;

    wxDECLARE_EVENT_TABLE();
};

// The running application object.
WizardApp& TheApp();

// Number of entries in the recent-file list.
inline constexpr int kRecentFileCount = 4;

}  // namespace halvane
