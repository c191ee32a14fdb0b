#include "tests/wizard/wizard_fixture.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/evtloop.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/tooltip.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "protocol/protocol.h"
#include "res/resource.h"
#include "settings/upgrade_settings.h"
#include "tests/support/wait.h"

namespace halvane::test {

int ExpectBox::OnInvoked(wxMessageDialog* dialog) const {
    seen_->push_back({dialog->GetMessage(), dialog->GetTitle(), dialog->GetMessageDialogStyle()});
    return answer_;
}

PtyInstrument::PtyInstrument(bool silent, std::string identity)
    : silent_(silent), identity_(std::move(identity)) {
    thread_ = std::thread([this] { Run(); });
}

PtyInstrument::~PtyInstrument() {
    stop_ = true;
    thread_.join();
}

void PtyInstrument::Run() {
    while (!stop_) {
        const std::string got = pty_.Receive(1, 20);
        for (const char c : got) {
            if (c == '1') {
                ++menuRequests_;
                if (!silent_) pty_.Send("QZ305 Bootloader Menu\r\n");
            } else if (c == '9') {
                ++identityRequests_;
                if (!silent_) pty_.Send(identity_);
            }
        }
    }
}

namespace {

// The lines GTK makes of `text` when it wraps it at word boundaries to `width`.
std::vector<wxString> WrapWords(wxDC& dc, const wxString& text, int width) {
    std::vector<wxString> lines;
    wxString line;
    for (const wxString& word : wxSplit(text, ' ', '\0')) {
        if (word.empty()) continue;
        const wxString longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && dc.GetTextExtent(longer).x > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string Describe(const wxWindow& control, const wxString& text, wxSize need, wxSize have) {
    std::ostringstream out;
    out << control.GetId() << " \"" << text.utf8_string() << "\" needs " << need.x << "x" << need.y
        << ", has " << have.x << "x" << have.y;
    return out.str();
}

double Luminance(const wxColour& c) {
    auto channel = [](unsigned char v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.Red()) + 0.7152 * channel(c.Green()) + 0.0722 * channel(c.Blue());
}

}  // namespace

std::vector<std::string> ClippedTexts(wxWindow& form) {
    std::vector<std::string> clipped;
    for (wxWindow* child : form.GetChildren()) {
        if (!child->IsShown()) continue;
        const wxSize have = child->GetClientSize();
        if (auto* box = dynamic_cast<wxCheckBox*>(child)) {
            // GTK's own need: the box, its spacing and the caption.
            box->InvalidateBestSize();
            const wxSize need = box->GetBestSize();
            if (need.x > box->GetSize().x || need.y > box->GetSize().y)
                clipped.push_back(Describe(*box, box->GetLabelText(), need, box->GetSize()));
        } else if (auto* button = dynamic_cast<wxButton*>(child)) {
            // An exact-fit button with the same text and font needs just that room.
            auto* probe = new wxButton(&form, wxID_ANY, button->GetLabel(), wxDefaultPosition,
                                       wxDefaultSize, wxBU_EXACTFIT);
            probe->SetFont(button->GetFont());
            probe->Hide();
            const wxSize need = probe->GetBestSize();
            probe->Destroy();
            if (need.x > button->GetSize().x || need.y > button->GetSize().y)
                clipped.push_back(
                    Describe(*button, button->GetLabelText(), need, button->GetSize()));
        } else if (auto* label = dynamic_cast<wxStaticText*>(child)) {
            const wxString text = label->GetLabelText().Strip(wxString::both);
            if (text.empty()) continue;
            wxClientDC dc(label);
            dc.SetFont(label->GetFont());
            if (label->HasFlag(wxST_ELLIPSIZE_START)) {
                // One line, shortened at the front: then the whole text is a tool tip.
                const wxSize need = dc.GetTextExtent(text);
                const wxToolTip* tip = label->GetToolTip();
                if ((need.x > have.x && (!tip || tip->GetTip() != label->GetLabelText())) ||
                    need.y > have.y)
                    clipped.push_back(Describe(*label, text, need, have) + " (no tool tip)");
                continue;
            }
            wxString lines;
            for (const wxString& line : WrapWords(dc, text, have.x))
                lines += (lines.empty() ? "" : "\n") + line;
            const wxSize need = dc.GetMultiLineTextExtent(lines);
            if (need.x > have.x || need.y > have.y)
                clipped.push_back(Describe(*label, text, need, have));
        }
    }
    return clipped;
}

double ContrastRatio(const wxColour& a, const wxColour& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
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
    return WaitUntil(
        [&] {
            Pump();
            return done();
        },
        std::chrono::milliseconds(ms), std::chrono::milliseconds(5));
}

WizardTest::WizardTest() {}

WizardTest::~WizardTest() {
    Stop();
}

void WizardTest::WriteSettings(
    const std::map<std::pair<std::string, std::string>, std::string>& changes) {
    WriteDefaultSettings(ini_);
    for (const auto& [where, value] : changes) WriteSetting(ini_, where.first, where.second, value);
}

bool WizardTest::Start() {
    return Start({ini_});
}

bool WizardTest::Start(const std::vector<std::string>& arguments) {
    started_ = true;
    const bool up = TheApp().InitInstance(arguments);
    Pump();
    return up;
}

void WizardTest::Stop() {
    if (!started_) return;
    started_ = false;
    if (WizardFrame* frame = TheApp().MainFrame()) frame->Close(true);
    Pump();
    TheApp().ExitInstance();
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
    wxListBox* list = View().PortList();
    if (!PumpUntil([&] { return list->FindString(name) != wxNOT_FOUND; }, 5000))
        View().RefreshPortList();
}

void WizardTest::Press(int id) const {
    auto& button = Control<wxButton>(id);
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
    if (!view || !view->IsConnecting()) return;
    EXPECT_TRUE(WaitUntil(
        [&] {
            RunQueued(*view);
            view = TheApp().View();
            return !view || !view->IsConnecting();
        },
        std::chrono::seconds(60)));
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
    return Frame().GetStatusBar()->GetStatusText(WizardFrame::PANE_MESSAGE);
}

}  // namespace halvane::test
