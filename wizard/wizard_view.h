// The wizard: the one form view of the program. It owns the settings, the step,
// the labels and the engine of the instrument connected, and leads from the port
// choice through the identification and the choice of files to the download's
// result.
#pragma once

#include <wx/docview.h>
#include <wx/panel.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/history_sender.h"
#include "history/upgrade_record.h"
#include "package/package_images.h"
#include "protocol/transfer_meter.h"
#include "protocol/upgrade_engine.h"
#include "serial/comm.h"
#include "serial/port_identity.h"
#include "settings/upgrade_settings.h"
#include "wizard/session_end.h"
#include "wizard/wizard_host.h"

class wxBusyCursor;
class wxListBox;
class wxButton;
class wxCheckBox;
class wxGauge;
class wxStaticText;

namespace halvane {

class StyledLabel;
class WizardFrame;
class PortWatcher;

enum WizardStep : int {
    STEP_CONNECT = 0,
    STEP_SELECT_FILES = 1,
    STEP_DOWNLOADING = 2,
    STEP_FINISHED = 3,
};

inline constexpr int kPortSlots = 256;

class WizardView : public wxView {
public:
    WizardView();
    ~WizardView() override;

    bool OnCreate(wxDocument* doc, long flags) override;
    bool OnClose(bool deleteWindow) override;
    void OnDraw(wxDC* dc) override;
    void OnChangeFilename() override;

    // Sizes the frame to the form, fills the port list, shows the first step,
    // sets the titles and the check-box captions.
    void OnInitialUpdate();

    void OnStart();
    void OnBack();
    // Back to the first step, its texts and controls as at start-up.
    void ResetToConnectStep();
    // Connects and identifies on a thread of its own, the window greyed and
    // busy meanwhile; the result comes to OnIdentified.
    void IdentifyInstrument();
    int StartDownload();
    void ShowError(int controlId, int stringId);
    void ClearMessages();
    void ShowTargetControls(bool show);
    void ClosePort();
    void RefreshPortList();

    // The target rows show the chosen files and ticks of the settings.
    void ShowChoices();
    // The settings take the files and ticks the target rows show.
    void ReadChoices();

    // The download's course (see ProtocolHost), on the user-interface thread.
    // A message about to be shown in a box; the last one stays as the reason.
    void OnMessageShown(const std::string& text) { lastMessage_ = text; }
    void OnTargetStageBegan(int target, TargetStage stage);
    void OnProgressMoved(int perMille);
    void OnDownloadEnd(int result);
    // How much of the current image has gone out, for the status bar.
    void OnImageBytesSent(long long sent, long long total, TransferMeter::Clock::time_point at);

    // The "..." button and the check box of a target row.
    void ChooseTargetFile(int target);
    void UpdateTargetSelection(std::uint32_t bit);
    // Why the file of a target row cannot be used, as its row shows it; none
    // for a usable file, an unchecked row without a file, or a row not offered.
    const std::optional<std::string>& FileProblem(int target) const {
        return fileProblems_[static_cast<std::size_t>(target)];
    }

    // The release package: loaded (true), or refused with the loader's
    // message in a box and nothing changed (false). While one is loaded the
    // target rows show its images and cannot be changed, and the download
    // sends them. Not while a download runs.
    bool OpenPackage(const std::string& path);
    // Back to the files of the target rows.
    void UnloadPackage();
    // The package button: a package chosen in a file dialog, or the one
    // loaded let go of.
    void ChoosePackage();
    const std::optional<PackageImages>& Package() const { return package_; }
    // The request that sends the loaded package's checked images.
    const UpgradeRequest& PackageRequest() const { return packageRequest_; }

    // Starts the engine's download; false when no thread could be started.
    // Tests put their own in place to see what happens when that fails.
    using DownloadStarter = std::function<bool(UpgradeEngine&)>;
    void SetDownloadStarter(DownloadStarter starter) { startDownload_ = std::move(starter); }

    // A step of the engine has ended, on the user-interface thread.
    void OnStepEnded(UpgradeStep step);

    // The program is told to end (a signal, the session's end): a running
    // download stops at its next safe point without message boxes, and once it
    // is recorded the program ends by the signal (true). With `now` it stops at
    // once and is recorded before this returns (false, as when none runs): the
    // caller ends the program.
    bool InterruptDownload(bool now);
    // Gives the port back for the program's end: a connection is stopped, and a
    // download's record kept.
    void ReleasePort();

    bool IsDownloading() const { return step_ == STEP_DOWNLOADING; }
    bool IsConnecting() const { return connecting_; }
    // Nothing may reset the view or close its port now: a connection or a
    // download runs, or a download's end is not yet recorded.
    bool IsBusy() const { return IsDownloading() || IsConnecting() || recordPending_; }
    WizardStep Step() const { return step_; }
    int ProgressPos() const { return progressPos_; }
    const wxString& PortName() const { return portName_; }
    bool PortOpen() const { return engine_ && !connecting_ && engine_->PortOpen(); }
    bool ExitEnabled() const { return exitEnabled_; }
    const UpgradeSettings& Settings() const { return settings_; }
    UpgradeSettings& Settings() { return settings_; }
    WizardHost& Host() { return host_; }

    wxPanel* Form() const { return form_; }
    StyledLabel* Headline() const { return headline_; }
    StyledLabel* Notice() const { return notice_; }
    StyledLabel* Message() const { return message_; }
    // Under a failed result: the reason the last message gave, and the advice.
    StyledLabel* Reason() const { return reason_; }
    StyledLabel* IdentityLabel(int index) const {
        return identity_[static_cast<std::size_t>(index)];
    }
    StyledLabel* ProgressCaption() const { return progressCaption_; }
    wxListBox* PortList() const { return portList_; }
    // True when the port list offers this COM name.
    bool ListsPort(const wxString& name) const;
    wxGauge* ProgressBar() const { return progressBar_; }

private:
    void LoadSettings();
    // Undoes what a finished download left: the locked rows, the result's
    // colours, the full bar.
    void StartAfresh();
    // Every text of the form whole: controls grow, and the frame with them.
    void FitForm(bool exact = false);
    // Why a ticked row's image cannot be used, or nothing; checked again only
    // once the file has changed.
    std::optional<std::string> CheckedImageProblem(const std::string& fileName);
    void SetUpSelectFiles();
    void UpdatePortPane();
    // At the first step: Start only with a port to start on, and a hint
    // instead of the instructions while the list is empty.
    void ShowPortListState();
    // The identity of the instrument connected, in its four lines.
    void ShowIdentity();
    // The package's images in the target rows, which then cannot be changed,
    // its name in the package line, and what the package button does; without
    // one the rows as the settings have them.
    void ShowPackage();
    // At the file step: the rows of the targets offered can be changed, unless
    // a package fills them.
    void EnableTargetRows();
    // Checks the file of every offered row, marks the rows that cannot be used
    // and says so in the notice line; the first checked row at fault, or -1.
    int MarkTargetRows();
    // The bar at the download's end: full after a success; after a failure
    // where it stopped, marked as failed. Drawn at once.
    void ShowBarAtEnd(bool success);
    void OnFormPaint(wxPaintEvent& event);
    bool Confirm();
    WizardFrame* Frame() const;
    void SetStatusText(const wxString& text);
    void FocusStart();
    // Lets a download that may still run finish without the window, and keeps
    // its record.
    void StopWorker();
    // Once the engine's download has ended: its thread joined, its record kept.
    void FinishDownload();

    void OnIdentified();
    // Ends a connection still being made, at once, and closes its port.
    void StopConnect();

    void OnStartClicked(wxCommandEvent& event);
    void OnBackClicked(wxCommandEvent& event);
    void OnBrowseClicked(wxCommandEvent& event);
    void OnPackageClicked(wxCommandEvent& event);
    void OnCheckClicked(wxCommandEvent& event);
    void OnPortListSelChange(wxCommandEvent& event);
    void OnPortListActivated(wxCommandEvent& event);
    void OnUpdateAppExit(wxUpdateUIEvent& event);

    UpgradeSettings settings_;
    WizardStep step_ = STEP_CONNECT;
    wxString portName_;
    bool exitEnabled_ = true;
    std::array<PortSlot, kPortSlots> portNumbers_{};
    // What each line of the port list is, in the list's order: the COM name is
    // what a selection chooses, whatever the line shows beside it.
    std::vector<PortIdentity> listedPorts_;
    WizardHost host_{*this};
    std::unique_ptr<PortWatcher> portWatcher_;

    // The instrument connected, from Start to Back: its port, identity and
    // download (after the host, whose view it calls back). Its thread runs the
    // connection and the download; the busy cursor shows while it connects.
    std::unique_ptr<UpgradeEngine> engine_;
    bool connecting_ = false;
    bool recordPending_ = false;  // a download whose record is not kept yet
    // The result the window showed or will show for it; none while it runs.
    std::optional<int> shownResult_;
    std::string lastMessage_;  // the last message of the download, shown in a box
    std::unique_ptr<wxBusyCursor> busy_;
    DownloadStarter startDownload_;
    // Holds back a logout or shutdown while a download runs.
    std::unique_ptr<SessionGuard> sessionGuard_;
    bool endWhenRecorded_ = false;  // interrupted: the program ends after the record

    // The download's bar position and the pace of the image going out.
    std::int32_t progressPos_ = 0;
    bool barFailed_ = false;   // the bar shows where a failed download stopped
    bool noPortHint_ = false;  // the message line says that no port is listed
    std::array<std::optional<std::string>, 4> fileProblems_{};
    // What the check of each image found, while the file stays as it was then:
    // a click does not read the images again.
    struct ImageCheckMemo {
        std::string stamp;  // size and time of last change
        std::optional<std::string> problem;
    };
    std::map<std::string, ImageCheckMemo> imageChecks_;
    TransferMeter meter_;
    // The release package loaded, and the files, targets and instrument check
    // of its upgrade; the package that the running or last download sent from.
    std::optional<PackageImages> package_;
    UpgradeRequest packageRequest_;
    std::optional<UpgradePackage> sentPackage_;
    // The mnemonics of the file step's check boxes, Download, Back and the menus.
    wxString mnemonicsTaken_;

    // History hook (wizard/download_history.cpp): the record of the download,
    // with the result the window showed (none: the engine's own); the warning
    // to show when it could not be kept.
    std::optional<std::string> RecordDownload(std::optional<int> shownResult) const;
    // Sends the shared history database, when one is set, the records it lacks,
    // on the sender's thread; a warning comes back to the status bar.
    void SendHistory();
    std::unique_ptr<HistorySender> historySender_;

    // Child windows of the form; the form owns them. The page fills the frame
    // and holds the form in its middle.
    wxPanel* page_ = nullptr;
    wxPanel* form_ = nullptr;
    wxListBox* portList_ = nullptr;
    wxButton* start_ = nullptr;
    wxButton* back_ = nullptr;
    StyledLabel* headline_ = nullptr;
    StyledLabel* notice_ = nullptr;
    StyledLabel* message_ = nullptr;
    StyledLabel* reason_ = nullptr;
    std::array<StyledLabel*, 4> identity_{};  // maker, model, serial number, version
    StyledLabel* progressCaption_ = nullptr;
    wxGauge* progressBar_ = nullptr;

    wxDECLARE_DYNAMIC_CLASS(WizardView);
    wxDECLARE_EVENT_TABLE();
};

}  // namespace halvane
