/*
 * Runs the wizard application inside the test process: starts it on a test's own settings file,
 * sends its controls the events a user would cause, and pumps the event loop until the effects
 * show. A start must come before anything that reaches for the frame or the view, since both
 * accessors throw without one. Stop undoes the start, and the destructor calls it too. The
 * pseudo-terminal instrument answers from its own thread, and its request counters and stop flag
 * are atomics shared with the test.
 */
#include "tests/wizard/wizard_fixture.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/evtloop.h>
#include <wx/listbox.h>
#include <wx/statusbr.h>

#include <cstdlib>
#include <stdexcept>

#include "res/resource.h"
#include "res/string_table.h"
#include "settings/upgrade_settings.h"
#include "tests/support/wait.h"

namespace halvane::test {

wxString Text(int id) {
    return wxString::FromUTF8(LoadStringResource(id));
}

// The box is recorded before it is answered, through a pointer to the test's own vector, which
// therefore has to outlive this object.
int ExpectBox::OnInvoked(wxMessageDialog* dialog) const {
    seen_->push_back({dialog->GetMessage(), dialog->GetTitle(), dialog->GetMessageDialogStyle()});
    return answer_;
}

PtyInstrument::PtyInstrument(bool silent, std::string identity)
    : silent_(silent), identity_(std::move(identity)) {
    // Started in the body, when every member that Run uses has been initialised.
    thread_ = std::thread([this] { Run(); });
}

PtyInstrument::~PtyInstrument() {
    // Run looks at the flag between two Receive calls, so the join waits for the round in
    // progress.
    stop_ = true;
    thread_.join();
}

void PtyInstrument::Run() {
    while (!stop_) {
        const std::string got = pty_.Receive(1, 20);
        for (const char c : got) {
            if (c == '1') {
                // Counted even when silent, so that a test can tell an unanswered request from one
                // that never came.
                ++menuRequests_;
                if (!silent_) pty_.Send("QZ305 Bootloader Menu\r\n");
            } else if (c == '9') {
                ++identityRequests_;
                if (!silent_) pty_.Send(identity_);
            }
        }
    }
}

WizardTest::WizardTest() {}

WizardTest::~WizardTest() {
    Stop();
}

void WizardTest::WriteSettings(
    const std::map<std::pair<std::string, std::string>, std::string>& changes) {
    // The defaults go in first, so each change overwrites one value and the rest stay valid.
    WriteDefaultSettings(ini_);
    for (const auto& [where, value] : changes) WriteSetting(ini_, where.first, where.second, value);
}

bool WizardTest::Start() {
    return Start({ini_});
}

bool WizardTest::Start(const std::vector<std::string>& arguments) {
    // Set before StartUp, so that Stop also cleans up after a start that failed.
    started_ = true;
    const bool up = TheApp().StartUp(arguments);
    Pump();
    return up;
}

void WizardTest::Stop() {
    if (!started_) return;
    // Cleared first: the destructor's call after an explicit Stop then does nothing.
    started_ = false;
    // A forced close cannot be vetoed. The pump after it lets the event loop finish with the
    // window before the application shuts down.
    if (WizardFrame* frame = TheApp().MainFrame()) frame->Close(true);
    Pump();
    TheApp().ShutDown();
    Pump();
}

WizardFrame& WizardTest::Frame() const {
    WizardFrame* frame = TheApp().MainFrame();
    if (!frame) throw std::runtime_error("no main frame");
    return *frame;
}

WizardView& WizardTest::View() const {
    WizardView* view = TheApp().View();
    if (!view) throw std::runtime_error("no view");
    return *view;
}

void WizardTest::Command(int number) const {
    wxCommandEvent command(wxEVT_MENU, WxId(number));
    Frame().HandleWindowEvent(command);
}

namespace {

// Runs the next call queued to one handler, if any: wxWidgets asserts (and
// keeps its queue locked) when asked to run one that is not there.
void RunQueued(wxEvtHandler& handler) {
    // Deriving from wxEvtHandler gives access to its protected members; the member pointers then
    // work on any handler.
    struct Peek : wxEvtHandler {
        static bool Has(wxEvtHandler& h) {
            wxCriticalSectionLocker lock(h.*(&Peek::m_pendingEventsLock));
            const wxList* queue = h.*(&Peek::m_pendingEvents);
            return queue != nullptr && !queue->IsEmpty();
        }
    };
    if (Peek::Has(handler)) handler.ProcessPendingEvents();
}

}  // namespace

void WizardTest::AddPort(const std::string& name, const std::string& device) {
    ports_.Link(name, device);
    // If the folder watch has not brought the port into the list in time, the list is refreshed
    // directly.
    if (!PumpUntil([&] { return View().ListsPort(name); }, 5000)) View().RefreshPortList();
}

void WizardTest::Press(int id) const {
    auto& button = Control<wxButton>(id);
    // The handlers run before ProcessWindowEvent returns; the event is not queued.
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(&button);
    button.ProcessWindowEvent(click);
}

void WizardTest::Click(int id) const {
    // A user clicks a window that has caught up with what happened before.
    Pump();
    Press(id);
    // Only the view's own calls, until the connection has ended: a click it
    // posts to go on is left for the test to see.
    WizardView* view = TheApp().View();
    // The view is looked up after the click, which may have closed the window.
    if (!view || !view->IsConnecting()) return;
    EXPECT_TRUE(WaitUntil(
        [&] {
            RunQueued(*view);
            // Looked up again each round, because the call just run may have ended the view.
            view = TheApp().View();
            return !view || !view->IsConnecting();
        },
        std::chrono::seconds(60)));
}

void WizardTest::Tick(int id, bool on) const {
    auto& box = Control<wxCheckBox>(id);
    // SetValue sends no event of its own, so the click is made by hand and carries the new state
    // as its integer.
    box.SetValue(on);
    wxCommandEvent click(wxEVT_CHECKBOX, id);
    click.SetEventObject(&box);
    click.SetInt(on ? 1 : 0);
    box.ProcessWindowEvent(click);
}

wxString WizardTest::StatusText() const {
    return Frame().GetStatusBar()->GetStatusText(WizardFrame::PANE_MESSAGE);
}

}  // namespace halvane::test
