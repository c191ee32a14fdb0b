/*
 * Runs a test program inside one wxWidgets application and lets its tests drive and measure real
 * windows. RunWindowTests sets up the configuration folder, the application and an active event
 * loop, in that order, and every test then shares them. Tests move the windows along by pumping
 * events, and find cut-off texts by comparing the room a control has with the room its text needs
 * in its own font. The desktop font is process-wide GTK state, so a test changes it through an
 * object that puts the old values back.
 */
#include "tests/widgets/widgets_fixture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/stattext.h>
#include <wx/tooltip.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/support/wait.h"

namespace halvane::test {
namespace {

// Turns a wxWidgets assertion into a failure of the running test, which then carries on instead of
// stopping at a dialog.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE() << file << ":" << line << " " << func << ": " << cond << " " << msg;
}

// The lines GTK makes of `text` when it wraps it at word boundaries to `width`.
std::vector<wxString> WrapWords(wxDC& dc, const wxString& text, int width) {
    std::vector<wxString> lines;
    wxString line;
    // The '\0' turns off wxSplit's escape character, so backslashes in a text stay. Repeated
    // spaces give empty words, which are dropped.
    for (const wxString& word : wxSplit(text, ' ', '\0')) {
        if (word.empty()) continue;
        const wxString longer = line.empty() ? word : line + " " + word;
        // A word is never broken: one wider than `width` gets a line to itself, and the caller
        // sees it as too wide.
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

// Relative luminance from linearised sRGB channels. The weights add up to 1, so black gives 0 and
// white gives 1.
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
            // The font has to be set before the best size is asked for, as the size follows from
            // it.
            probe->SetFont(button->GetFont());
            probe->Hide();
            const wxSize need = probe->GetBestSize();
            // Gone again within this pass, so the form is left with its own children only.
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
                // Too wide is accepted only when the tool tip equals the whole label, unstripped;
                // too tall is never accepted.
                if ((need.x > have.x && (!tip || tip->GetTip() != label->GetLabelText())) ||
                    need.y > have.y)
                    clipped.push_back(Describe(*label, text, need, have) + " (no tool tip)");
                continue;
            }
            wxString lines;
            for (const wxString& line : WrapWords(dc, text, have.x))
                lines += (lines.empty() ? "" : "\n") + line;
            // After wrapping, the width is exceeded only by a single long word, and the height by
            // too many lines: three lines of 17 pixels need 51, so a label 40 high is reported.
            const wxSize need = dc.GetMultiLineTextExtent(lines);
            if (need.x > have.x || need.y > have.y)
                clipped.push_back(Describe(*label, text, need, have));
        }
    }
    return clipped;
}

DesktopFont::DesktopFont(const char* name, int dpi) {
    GtkSettings* settings = gtk_settings_get_default();
    char* previous = nullptr;
    // Both old values are read before either is changed. The string is a copy that the caller
    // owns, hence the g_free.
    g_object_get(settings, "gtk-font-name", &previous, "gtk-xft-dpi", &previousDpi_, nullptr);
    previous_ = previous ? previous : "";
    g_free(previous);
    g_object_set(settings, "gtk-font-name", name, nullptr);
    // The settings keep the resolution in 1024ths of a dot per inch.
    if (dpi > 0) g_object_set(settings, "gtk-xft-dpi", dpi * 1024, nullptr);
}

// Puts back the font and the resolution together, even if only the font was changed. Nested
// objects unwind correctly because the inner one goes first.
DesktopFont::~DesktopFont() {
    g_object_set(gtk_settings_get_default(), "gtk-font-name", previous_.c_str(), "gtk-xft-dpi",
                 previousDpi_, nullptr);
}

double ContrastRatio(const wxColour& a, const wxColour& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The lighter colour goes on top, so the order of the arguments doesn't matter. The 0.05 keeps
    // black from dividing by zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int RunWindowTests(int argc, char** argv, const std::function<std::unique_ptr<wxApp>()>& makeApp) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    // GTK settles on its configuration folder the first time it asks, and
    // writes there (the file dialog does); a folder of the run's own, removed
    // at the end. Each test then points the program's own configuration
    // elsewhere.
    char gtkHome[] = "/tmp/halvane-gtk-XXXXXX";
    // mkdtemp writes the final name over the X's, so gtkHome must be a writable array and holds
    // the real path from here on.
    if (!::mkdtemp(gtkHome)) return 1;
    ::setenv("XDG_CONFIG_HOME", gtkHome, 1);
    g_get_user_config_dir();  // read once and kept for the whole run

    // wxWidgets takes ownership of the application here and deletes it in wxEntryCleanup, hence
    // the release.
    wxApp::SetInstance(makeApp().release());
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "cannot start wxWidgets (no display? run under xvfb-run)\n");
        ::rmdir(gtkHome);
        return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    int result = 0;
    {
        // The application's own main loop is never run, so the tests get a loop made active by
        // hand. The block ends both objects before wxEntryCleanup takes the toolkit down.
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        result = RUN_ALL_TESTS();
    }
    wxEntryCleanup();
    std::error_code error;
    // With an error code a failed removal doesn't throw, and the tests' result is still returned.
    std::filesystem::remove_all(gtkHome, error);
    return result;
}

void Pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The body runs before the clock is checked, so Pump(0) still makes one full round. With a
    // longer time it repeats, resting 5 ms between rounds.
    do {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        // Idle work may ask for more idle work, so it is repeated until none is wanted.
        while (wxTheApp->ProcessIdle()) {
        }
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
}

// Each check pumps one round first, so `done` sees the effect of events already waiting.
bool PumpUntil(const std::function<bool()>& done, int ms) {
    return WaitUntil(
        [&] {
            Pump();
            return done();
        },
        std::chrono::milliseconds(ms), std::chrono::milliseconds(5));
}

HistoryRecord Record(const std::string& time, const std::string& serial, int result) {
    HistoryRecord r;
    r.time = time;
    r.port = "COM3";
    r.serialNumber = serial;
    // Only the time, the serial number and the result vary; the fixed rest gives tests known
    // values to compare with.
    r.targets = {{1, "Firm", "/fw/MainFirmware.mot", 10, "0123456789abcdef"}};
    r.result = result;
    r.message = result == 0 ? "Normal termination." : "Abnormal termination.";
    r.durationMs = 1500;
    return r;
}

}  // namespace halvane::test
