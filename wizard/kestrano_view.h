// The wizard: the one form view of the program. It owns the settings, the step,
// the open port, the labels and the download, and leads from the port choice
// through the identification and the choice of files to the download's result.
#pragma once

#include <wx/docview.h>
#include <wx/panel.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "protocol/progress.h"
#include "protocol/worker.h"
#include "serial/comm.h"
#include "settings/upgrade_settings.h"
#include "wizard/wizard_host.h"

class wxBusyCursor;
class wxListBox;
class wxButton;
class wxCheckBox;
class wxGauge;
class wxStaticText;

namespace halvane {

class CLabel;
class CMainFrame;
class PortWatcher;

enum WizardStep : int {
    STEP_CONNECT = 0,
    STEP_SELECT_FILES = 1,
    STEP_DOWNLOADING = 2,
    STEP_FINISHED = 3,
};

inline constexpr int kPortSlots = 256;

class CKestranoView : public wxView {
public:
    CKestranoView();
    ~CKestranoView() override;

    bool OnCreate(wxDocument* doc, long flags) override;
    bool OnClose(bool deleteWindow) override;
    void OnDraw(wxDC* dc) override;
    void OnChangeFilename() override;

    // Sizes the frame to the form, fills the port list, shows the first step,
    // sets the titles and the check-box captions.
    void OnInitialUpdate();

    void OnStart();
    void OnBack();
    int ResetToConnectStep();
    // Connects and identifies on a thread of its own, the window greyed and
    // busy meanwhile; the result comes to OnIdentified. Returns 1 once under way.
    int IdentifyInstrument();
    int StartDownload();
    void ShowError(int controlId, int stringId);
    void ClearMessages();
    void ShowTargetControls(bool show);
    int ClosePort();
    void RefreshPortList();

    // Members to controls (fill) or controls to members.
    void UpdateData(bool fromControls);

    // A notification of the protocol, on the user-interface thread.
    long HandleNotification(std::uint32_t message, std::int64_t wParam, std::int64_t lParam);
    int OnDownloadProgress(std::int64_t code, std::int64_t value);
    int OnDownloadEnd(std::int64_t result);
    // How much of the current image has gone out, for the status bar.
    void OnTransfer(int target, long long sent, long long total,
                    TransferMeter::Clock::time_point at);

    // The "..." button and the check box of a target row.
    void ChooseTargetFile(int target);
    void UpdateTargetSelection(std::uint32_t bit);

    // Starts the worker; false when no thread could be started. Tests put
    // their own in place to see what happens when that fails.
    using WorkerStarter = std::function<bool(DownloadWorker&, const DownloadJob&)>;
    void SetWorkerStarter(WorkerStarter starter) { m_startWorker = std::move(starter); }

    bool IsDownloading() const { return m_step == STEP_DOWNLOADING; }
    bool IsConnecting() const { return m_connect.joinable(); }
    // Nothing may reset the view or close its port now.
    bool IsBusy() const { return IsDownloading() || IsConnecting(); }
    WizardStep Step() const { return m_step; }
    int ProgressPos() const { return m_progressPos; }
    const wxString& PortName() const { return m_portName; }
    CommHandle PortHandle() const { return m_portHandle; }
    bool ExitEnabled() const { return m_exitEnabled; }
    const UpgradeSettings& Settings() const { return m_settings; }
    UpgradeSettings& Settings() { return m_settings; }
    WizardHost& Host() { return m_host; }

    wxPanel* Form() const { return m_form; }
    CLabel* Headline() const { return m_headline; }
    CLabel* Notice() const { return m_notice; }
    CLabel* Message() const { return m_message; }
    CLabel* IdentityLabel(int index) const { return m_identity[static_cast<std::size_t>(index)]; }
    CLabel* ProgressCaption() const { return m_progressCaption; }
    wxListBox* PortList() const { return m_portList; }
    wxGauge* ProgressBar() const { return m_progressBar; }

private:
    void LoadSettings();
    // Undoes what a finished download left: the locked rows, the result's
    // colours, the full bar.
    void StartAfresh();
    // Every text of the form whole: controls grow, and the frame with them.
    void FitForm(bool exact = false);
    void SetUpSelectFiles();
    void UpdatePortPane();
    bool Confirm();
    CMainFrame* Frame() const;
    void SetStatusText(const wxString& text);
    void FocusStart();
    // Lets a worker that may still run finish without the window.
    void StopWorker();

    // What the connecting thread found.
    struct Identified {
        int result = 0;
        int messageId = 0;
        CommHandle port = INVALID_COMM_HANDLE;
        InstrumentInfo info;
        PortOpenError openFailure = PortOpenError::None;
        std::string openError;
    };
    void OnIdentified();
    // Ends a connection still being made, at once, and closes its port.
    void StopConnect();

    void OnStartClicked(wxCommandEvent& event);
    void OnBackClicked(wxCommandEvent& event);
    void OnBrowseClicked(wxCommandEvent& event);
    void OnCheckClicked(wxCommandEvent& event);
    void OnPortListSelChange(wxCommandEvent& event);
    void OnPortListActivated(wxCommandEvent& event);
    void OnUpdateAppExit(wxUpdateUIEvent& event);

    UpgradeSettings m_settings;
    WizardStep m_step = STEP_CONNECT;
    wxString m_portName;
    CommHandle m_portHandle = INVALID_COMM_HANDLE;
    bool m_exitEnabled = true;
    std::array<PortSlot, kPortSlots> m_portNumbers{};
    WizardHost m_host{*this};
    std::unique_ptr<PortWatcher> m_portWatcher;

    // The connection while it is being made: its thread, what it found (read
    // once the thread has been joined) and the busy cursor meanwhile.
    std::thread m_connect;
    std::atomic<bool> m_stopConnect{false};
    Identified m_identified;
    std::unique_ptr<wxBusyCursor> m_busy;

    // The download: the job while it runs, its thread (after the settings and
    // the host, whose file names and window it uses), the bar's position and
    // the pace of the image going out.
    std::unique_ptr<DownloadJob> m_job;
    DownloadWorker m_worker;
    WorkerStarter m_startWorker;
    std::int32_t m_progressPos = 0;
    ProgressState m_progressState;
    InstrumentInfo m_instrumentInfo;  // of the instrument last identified
    TransferMeter m_meter;

    // History hook (wizard/download_history.cpp): the record of the download
    // that ends with `result`; the warning to show when it could not be kept.
    std::optional<std::string> RecordDownload(std::int64_t result) const;
    std::chrono::system_clock::time_point m_downloadStart;

    // Child windows of the form; the form owns them.
    wxPanel* m_form = nullptr;
    wxListBox* m_portList = nullptr;
    wxButton* m_start = nullptr;
    wxButton* m_back = nullptr;
    CLabel* m_headline = nullptr;
    CLabel* m_notice = nullptr;
    CLabel* m_message = nullptr;
    std::array<CLabel*, 4> m_identity{};  // maker, model, serial number, version
    CLabel* m_progressCaption = nullptr;
    wxGauge* m_progressBar = nullptr;

    wxDECLARE_DYNAMIC_CLASS(CKestranoView);
    wxDECLARE_EVENT_TABLE();
};

}  // namespace halvane
