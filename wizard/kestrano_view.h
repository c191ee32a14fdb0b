// The wizard: the one form view of the program. It owns the settings, the step,
// the open port and the labels, and leads from the port choice through the
// identification to the choice of files.
#pragma once

#include <wx/docview.h>
#include <wx/panel.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "serial/comm.h"
#include "settings/upgrade_settings.h"
#include "wizard/wizard_host.h"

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

    bool IsDownloading() const { return m_step == STEP_DOWNLOADING; }
    WizardStep Step() const { return m_step; }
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

private:
    void LoadSettings();
    void SetUpSelectFiles();
    void UpdatePortPane();
    bool Confirm();
    CMainFrame* Frame() const;

    void OnStartClicked(wxCommandEvent& event);
    void OnBackClicked(wxCommandEvent& event);
    void OnPortListSelChange(wxCommandEvent& event);
    void OnUpdateAppExit(wxUpdateUIEvent& event);

    UpgradeSettings m_settings;
    WizardStep m_step = STEP_CONNECT;
    wxString m_portName;
    CommHandle m_portHandle = INVALID_HANDLE_VALUE;
    bool m_exitEnabled = true;
    std::array<PortSlot, kPortSlots> m_portNumbers{};
    WizardHost m_host{*this};
    std::unique_ptr<PortWatcher> m_portWatcher;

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
