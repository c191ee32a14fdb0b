#include "tests/wizard/wizard_fixture.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/evtloop.h>
#include <wx/statusbr.h>

#include <cstdlib>
#include <stdexcept>

#include "protocol/protocol.h"
#include "res/resource.h"
#include "settings/upgrade_settings.h"

namespace halvane::test {

int ExpectBox::OnInvoked(wxMessageDialog* dialog) const {
    m_seen->push_back({dialog->GetMessage(), dialog->GetTitle(), dialog->GetMessageDialogStyle()});
    return m_answer;
}

PtyInstrument::PtyInstrument(bool silent, std::string identity)
    : m_silent(silent), m_identity(std::move(identity)) {
    m_thread = std::thread([this] { Run(); });
}

PtyInstrument::~PtyInstrument() {
    m_stop = true;
    m_thread.join();
}

void PtyInstrument::Run() {
    while (!m_stop) {
        const std::string got = m_pty.Receive(1, 20);
        for (const char c : got) {
            if (c == '1') {
                ++m_menuRequests;
                if (!m_silent) m_pty.Send("QZ305 Bootloader Menu\r\n");
            } else if (c == '9') {
                ++m_identityRequests;
                if (!m_silent) m_pty.Send(m_identity);
            }
        }
    }
}

void Pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        while (wxTheApp->ProcessIdle()) {
        }
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) Pump(10);
    return done();
}

WizardTest::WizardTest() {
    char pattern[] = "/tmp/halvane-wizard-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    m_ini = (m_dir / "Halvane.ini").string();
    m_ports = std::make_unique<TempPortDir>();
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) m_oldConfigHome = old;
    ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    // Each test identifies afresh.
    TheInstrumentInfo() = {};
}

WizardTest::~WizardTest() {
    Stop();
    if (m_oldConfigHome.empty())
        ::unsetenv("XDG_CONFIG_HOME");
    else
        ::setenv("XDG_CONFIG_HOME", m_oldConfigHome.c_str(), 1);
    m_ports.reset();
    std::error_code error;
    std::filesystem::remove_all(m_dir, error);
}

void WizardTest::WriteSettings(
    const std::map<std::pair<std::string, std::string>, std::string>& changes) {
    WriteDefaultSettings(m_ini);
    for (const auto& [where, value] : changes)
        WriteSetting(m_ini, where.first, where.second, value);
}

bool WizardTest::Start() {
    return Start({m_ini});
}

bool WizardTest::Start(const std::vector<std::string>& arguments) {
    m_started = true;
    const bool up = TheApp().InitInstance(arguments);
    Pump();
    return up;
}

void WizardTest::Stop() {
    if (!m_started) return;
    m_started = false;
    if (CMainFrame* frame = TheApp().MainFrame()) frame->Close(true);
    Pump();
    TheApp().ExitInstance();
    Pump();
}

CMainFrame& WizardTest::Frame() const {
    CMainFrame* frame = TheApp().MainFrame();
    if (!frame) throw std::runtime_error("no main frame");
    return *frame;
}

CKestranoView& WizardTest::View() const {
    CKestranoView* view = TheApp().View();
    if (!view) throw std::runtime_error("no view");
    return *view;
}

void WizardTest::Command(int number) const {
    wxCommandEvent command(wxEVT_MENU, WxId(number));
    Frame().HandleWindowEvent(command);
}

void WizardTest::Click(int id) const {
    auto& button = Control<wxButton>(id);
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(&button);
    button.ProcessWindowEvent(click);
}

void WizardTest::Tick(int id, bool on) const {
    auto& box = Control<wxCheckBox>(id);
    box.SetValue(on);
    wxCommandEvent click(wxEVT_CHECKBOX, id);
    click.SetEventObject(&box);
    click.SetInt(on ? 1 : 0);
    box.ProcessWindowEvent(click);
}

wxString WizardTest::StatusText() const {
    return Frame().GetStatusBar()->GetStatusText(CMainFrame::PANE_MESSAGE);
}

}  // namespace halvane::test
