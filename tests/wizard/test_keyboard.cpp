// The whole wizard with the keyboard alone, as a user without a mouse drives
// it: real key presses on the virtual display, through the X test extension.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "res/resource.h"
#include "res/string_table.h"
#include "tests/sim/sim_support.h"
#include "tests/wizard/download_fixture.h"
#include "tests/wizard/wizard_fixture.h"
#include "widgets/styled_label.h"

namespace halvane::test {
namespace {

// Puts the pointer in the middle of the window: without a window manager the
// display gives the keyboard to the window under the pointer.
void PointAt(wxWindow& window) {
    wxUIActionSimulator pointer;
    const wxRect rect = window.GetScreenRect();
    pointer.MouseMove(rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2));
    wxYield();
}

// Lets message boxes show for real and presses a key in each once it is up.
class KeyInEveryBox : public wxModalDialogHook {
public:
    explicit KeyInEveryBox(int key) : key_(key) {
        Register();
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Poke(); });
        timer_.Start(150);
    }
    ~KeyInEveryBox() override { Unregister(); }
    std::vector<wxString> Seen() const { return seen_; }

protected:
    int Enter(wxDialog* dialog) override {
        open_ = dialog;
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) seen_.push_back(box->GetMessage());
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {
        open_ = nullptr;
        ticks_ = 0;
    }

private:
    void Poke() {
        // GTK shows its message box itself, centred on the owner; give it a
        // moment to come up.
        if (!open_ || ++ticks_ < 2) return;
        PointAt(*wxTheApp->GetTopWindow());
        wxUIActionSimulator keys;
        keys.Char(key_);
    }

    int key_;
    wxDialog* open_ = nullptr;
    int ticks_ = 0;
    std::vector<wxString> seen_;
    wxTimer timer_;
};

TEST(WizardKeyboard, StartToExitWithKeysAlone) {
    SimFixture sim;
    WizardTest t;
    sim::Options options = SimFixture::Fast();
    options.portDir = t.Ports().Path();
    sim.Start(options);
    const SrecImage firm = MakeSrec(sim.files, "Main", {{0x10000, 4096}}, 5, "-address-length=3");
    t.WriteSettings({{{"SourceName", "FileName2"}, firm.path}});
    ASSERT_TRUE(t.Start());
    WizardView& view = t.View();
    auto& start = t.Control<wxButton>(IDC_START);
    wxUIActionSimulator keys;

    // Enter: connect and identify.
    ASSERT_EQ(wxWindow::FindFocus(), &start);
    keys.Char(WXK_RETURN);
    ASSERT_TRUE(PumpUntil([&] { return view.Step() == STEP_SELECT_FILES; }, 5000))
        << view.Message()->GetLabel();

    // Enter on Download, Enter on OK in the question.
    ASSERT_EQ(wxWindow::FindFocus(), &start);
    {
        KeyInEveryBox ok(WXK_RETURN);
        keys.Char(WXK_RETURN);
        ASSERT_TRUE(PumpUntil([&] { return view.Step() == STEP_FINISHED; }, 20000))
            << view.Message()->GetLabel();
        ASSERT_EQ(ok.Seen().size(), 1u);
        EXPECT_TRUE(
            ok.Seen()[0].StartsWith(wxString::FromUTF8(LoadStringResource(IDS_CONFIRM_TEXT))));
    }
    EXPECT_EQ(view.Notice()->GetLabel(),
              wxString::FromUTF8(LoadStringResource(IDS_NORMAL_TERMINATION)));

    // Space on Exit.
    ASSERT_EQ(wxWindow::FindFocus(), &start);
    EXPECT_EQ(start.GetLabelText(), "Exit");
    keys.Char(' ');
    EXPECT_TRUE(PumpUntil([] { return TheApp().MainFrame() == nullptr; }, 3000));
}

// After a file is chosen with "...", Enter downloads instead of opening the
// file dialog again.
TEST(WizardKeyboard, EnterAfterAFileChoiceDownloads) {
    SimFixture sim;
    WizardTest t;
    sim::Options options = SimFixture::Fast();
    options.portDir = t.Ports().Path();
    sim.Start(options);
    const SrecImage firm = MakeSrec(sim.files, "Main", {{0x10000, 4096}}, 5, "-address-length=3");
    t.WriteSettings();
    ASSERT_TRUE(t.Start());
    WizardView& view = t.View();
    t.Click(IDC_START);
    ASSERT_EQ(view.Step(), STEP_SELECT_FILES) << view.Message()->GetLabel();

    PointAt(t.Frame());
    auto& browse = t.Control<wxButton>(IDC_BROWSE_MAIN);
    browse.SetFocus();
    SeenFileDialog seen;
    wxTEST_DIALOG(t.Click(IDC_BROWSE_MAIN), ExpectFileDialog(firm.path, wxID_OK, seen));
    Pump();
    ASSERT_EQ(wxWindow::FindFocus(), &t.Control<wxButton>(IDC_START));

    KeyInEveryBox ok(WXK_RETURN);
    wxUIActionSimulator keys;
    keys.Char(WXK_RETURN);
    ASSERT_TRUE(PumpUntil([&] { return view.Step() == STEP_FINISHED && !view.IsBusy(); }, 20000))
        << view.Message()->GetLabel();
    ASSERT_EQ(ok.Seen().size(), 1u);
    EXPECT_TRUE(ok.Seen()[0].Contains("MainFirm File Name: " + wxString::FromUTF8(firm.path)))
        << ok.Seen()[0];
    EXPECT_EQ(view.Notice()->GetLabel(),
              wxString::FromUTF8(LoadStringResource(IDS_NORMAL_TERMINATION)));
}

}  // namespace
}  // namespace halvane::test
