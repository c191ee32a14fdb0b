// In-process harness for the window program: a private settings file, port
// folder and configuration folder per test, a pseudo-terminal instrument, and
// recording answers to message boxes.
#pragma once

#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "station/port_watcher.h"
#include "tests/support/pty.h"
#include "tests/support/temp_folder.h"
#include "tests/widgets/widgets_fixture.h"
#include "wizard/wizard_app.h"
#include "wizard/wizard_frame.h"
#include "wizard/wizard_view.h"

namespace halvane::test {

// What a message box showed.
struct SeenBox {
    wxString message;
    wxString caption;
    long style = 0;
};

// Answers one message box and records it.
class ExpectBox : public wxExpectModalBase<wxMessageDialog, ExpectBox> {
public:
    ExpectBox(int answer, std::vector<SeenBox>& seen) : answer_(answer), seen_(&seen) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override;

private:
    int answer_;
    std::vector<SeenBox>* seen_;
};

// An instrument on a pseudo-terminal: answers "1" with the menu banner and "9"
// with its identity, unless silent.
class PtyInstrument {
public:
    explicit PtyInstrument(bool silent = false,
                           std::string identity = "MERIDOXA,QZ305,SN1,1.00\r\n");
    ~PtyInstrument();

    const std::string& DevicePath() const { return pty_.DevicePath(); }
    int IdentityRequests() const { return identityRequests_.load(); }
    int MenuRequests() const { return menuRequests_.load(); }

private:
    void Run();

    Pty pty_;
    bool silent_;
    std::string identity_;
    std::atomic<bool> stop_{false};
    std::atomic<int> identityRequests_{0};
    std::atomic<int> menuRequests_{0};
    std::thread thread_;
};

// Counts the modal dialogs shown while it lives and answers each with Cancel.
class NoDialog : public wxModalDialogHook {
public:
    NoDialog() { Register(); }
    ~NoDialog() override { Unregister(); }
    int Shown() const { return shown_; }

protected:
    int Enter(wxDialog*) override {
        ++shown_;
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}

private:
    int shown_ = 0;
};

// A text of the string table, as the window shows it.
wxString Text(int id);

class WizardTest {
public:
    WizardTest();
    ~WizardTest();

    const std::filesystem::path& Dir() const { return dir_; }
    const std::string& IniPath() const { return ini_; }
    // The upgrade history of this test (in a folder not made yet).
    std::string HistoryPath() const { return (dir_ / "state" / "history.jsonl").string(); }
    TempPortDir& Ports() { return ports_; }
    // Links a port into the port folder and waits until the list offers it, as
    // the window's watch on the folder finds it: a refresh still to come would
    // otherwise land in the middle of the test.
    void AddPort(const std::string& name, const std::string& device);

    // Writes the default settings file with some values changed ({section, key} -> value).
    void WriteSettings(
        const std::map<std::pair<std::string, std::string>, std::string>& changes = {});
    // Starts the program with the settings file as its argument, or with the
    // arguments given.
    bool Start();
    bool Start(const std::vector<std::string>& arguments);
    void Stop();

    WizardApp& App() const { return TheApp(); }
    WizardFrame& Frame() const;
    WizardView& View() const;
    template <class T>
    T& Control(int id) const {
        auto* control = dynamic_cast<T*>(View().Form()->FindWindow(id));
        if (!control) throw std::runtime_error("no control " + std::to_string(id));
        return *control;
    }
    // A command as a menu item or an accelerator sends it (a command number).
    void Command(int number) const;
    // Clicks a push button of the form, as the user would, and waits for a
    // connection it starts to end (its message boxes shown meanwhile).
    void Click(int id) const;
    // Clicks without waiting for anything that the click starts.
    void Press(int id) const;
    // Ticks or clears a check box of the form, as a click on it would.
    void Tick(int id, bool on) const;
    // The status bar's message pane.
    wxString StatusText() const;

private:
    TempFolder folder_;
    std::filesystem::path dir_{folder_.Path()};
    std::string ini_{(dir_ / "Halvane.ini").string()};
    TempPortDir ports_;
    ScopedEnv configHome_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv history_{"HALVANE_HISTORY", HistoryPath()};
    bool started_ = false;
};

}  // namespace halvane::test
