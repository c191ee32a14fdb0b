// The window follows the desktop's font and size: every text at least as large
// as the desktop font, a window that never shrinks below its form and keeps the
// form in its middle, a port pane that keeps the device's end, and names for
// screen readers.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/settings.h>
#include <wx/statusbr.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/host.h"
#include "protocol/progress.h"
#include "protocol/targets.h"
#include "res/resource.h"
#include "tests/wizard/wizard_fixture.h"
#include "widgets/accessible_name.h"
#include "widgets/styled_label.h"
#include "wizard/slot_panel.h"
#include "wizard/station_window.h"

namespace halvane::test {
namespace {

TEST(WizardFonts, ALargeDesktopFontLeavesNoTextSmaller) {
    const DesktopFont large("Sans 16");
    ASSERT_NEAR(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetFractionalPointSize(), 16,
                0.01);
    WizardTest t;
    t.WriteSettings();
    ASSERT_TRUE(t.Start());
    WizardView& view = t.View();
    auto expectLarge = [&](const char* step) {
        Pump();
        for (wxWindow* child : view.Form()->GetChildren()) {
            EXPECT_GE(child->GetFont().GetFractionalPointSize(), 16 - 0.01)
                << step << " " << child->GetId();
        }
        // The headline and notice stay larger than the message, as they were meant.
        EXPECT_GT(view.Headline()->GetFont().GetFractionalPointSize(),
                  view.Notice()->GetFont().GetFractionalPointSize());
        EXPECT_GT(view.Notice()->GetFont().GetFractionalPointSize(),
                  view.Message()->GetFont().GetFractionalPointSize());
        const std::vector<std::string> clipped = ClippedTexts(*view.Form());
        EXPECT_TRUE(clipped.empty()) << step << ":\n" << testing::PrintToString(clipped);
    };
    expectLarge("first step");
    view.OnTargetStageBegan(TARGET_MAIN, TargetStage::Write);
    expectLarge("a stage's text");
}

// A slot's panel at a large desktop font, in each state: every text at least
// as large and none clipped, and the state word readable on its band.
TEST(WizardFonts, TheStationsPanelsFollowALargeFontAndTheirWordsRead) {
    const DesktopFont large("Sans 16");
    WizardTest t;
    t.WriteSettings();
    ASSERT_TRUE(t.Start({"--station", t.IniPath()}));
    StationWindow* station = t.App().StationView();
    ASSERT_NE(station, nullptr);
    StationPort port;
    port.port = "COM3";
    station->OnArrived(0, port);
    SlotPanel& panel = *station->Slot(0);
    UnitReport unit;
    unit.port = "COM3";
    unit.serialNumber = "23051234";
    auto end = [&](UnitOutcome outcome, const std::string& message) {
        unit.outcome = outcome;
        unit.message = message;
        station->OnUnit(unit, {});
    };
    struct Step {
        std::function<void()> run;
        const char* word;
        bool reason;  // a reason is in view
    };
    const std::vector<Step> steps = {
        {[] {}, "UPGRADING", false},
        {[&] { station->OnStage(0, TargetStageText(TARGET_MAIN, TargetStage::Write)); },
         "UPGRADING", false},
        {[&] {
             end(UnitOutcome::Fail,
                 "-4: [MainFirm] Erase of the target area was failed !! (Erase failed), and a "
                 "reason long enough to take several lines in the panel");
         },
         "FAIL", true},
        // The failure's reason stays while the slot waits for the next unit.
        {[&] { station->OnRemoved(0); }, "WAITING", true},
        {[&] { station->OnArrived(0, port); }, "UPGRADING", false},
        {[&] { end(UnitOutcome::Pass, ""); }, "PASS", false},
        {[&] { end(UnitOutcome::AlreadyDone, ""); }, "ALREADY DONE", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.word);
        step.run();
        Pump();
        EXPECT_EQ(panel.StateWord(), step.word);
        EXPECT_EQ(panel.Reason().empty(), !step.reason);
        EXPECT_GE(ContrastRatio(panel.WordColour(), panel.Face()), 4.5);
        std::vector<wxWindow*> windows = {&panel};
        for (std::size_t i = 0; i < windows.size(); ++i) {
            for (wxWindow* child : windows[i]->GetChildren()) {
                windows.push_back(child);
                // The bar shows no text.
                if (dynamic_cast<wxGauge*>(child) == nullptr) {
                    EXPECT_GE(child->GetFont().GetFractionalPointSize(), 16 - 0.01);
                }
            }
            const std::vector<std::string> clipped = ClippedTexts(*windows[i]);
            EXPECT_TRUE(clipped.empty()) << testing::PrintToString(clipped);
        }
    }
}

// The window is never smaller than the form, so Start and Download stay in
// view, and a larger window keeps the form's layout in its middle.
TEST(WizardFonts, TheFormKeepsItsSizeAndSitsInTheMiddle) {
    WizardTest t;
    t.WriteSettings();
    ASSERT_TRUE(t.Start());
    WizardFrame& frame = t.Frame();
    wxWindow& form = *t.View().Form();
    const wxSize fitted = form.GetSize();
    EXPECT_EQ(frame.GetClientSize(), fitted);
    EXPECT_EQ(frame.GetMinClientSize(), fitted);
    const wxPoint start = t.Control<wxButton>(IDC_START).GetPosition();

    frame.SetClientSize(fitted / 2);
    Pump();
    EXPECT_GE(frame.GetClientSize().x, fitted.x);
    EXPECT_GE(frame.GetClientSize().y, fitted.y);
    const wxRect client(frame.GetClientSize());
    for (int id : {IDC_START, IDC_BACK}) {
        wxWindow& button = t.Control<wxWindow>(id);
        const wxRect inFrame(frame.ScreenToClient(button.GetScreenPosition()), button.GetSize());
        EXPECT_TRUE(client.Contains(inFrame)) << id;
    }

    frame.SetClientSize(fitted + wxSize(200, 120));
    Pump();
    EXPECT_EQ(form.GetSize(), fitted);
    EXPECT_EQ(frame.ScreenToClient(form.GetScreenPosition()), wxPoint(100, 60));
    EXPECT_EQ(t.Control<wxButton>(IDC_START).GetPosition(), start);
}

TEST(WizardFonts, ThePortPaneShortensTheDeviceInItsMiddle) {
    WizardTest t;
    t.WriteSettings();
    ASSERT_TRUE(t.Start());
    WizardFrame& frame = t.Frame();
    const wxString device =
        "COM3: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_with_a_long_name_A10K1234-if00-port0";
    frame.SetPortPane(device);
    const wxString shown = frame.GetStatusBar()->GetStatusText(WizardFrame::PANE_PORT);
    EXPECT_LT(shown.length(), device.length());
    EXPECT_TRUE(shown.StartsWith("COM3: /dev/")) << shown;
    EXPECT_TRUE(shown.EndsWith("port0")) << shown;
    EXPECT_EQ(frame.PortPaneText(), device);
    frame.SetPortPane("COM3: /dev/ttyUSB0");
    EXPECT_EQ(frame.GetStatusBar()->GetStatusText(WizardFrame::PANE_PORT), "COM3: /dev/ttyUSB0");
}

TEST(WizardAccessibility, ControlsWithoutTextHaveNames) {
    WizardTest t;
    t.WriteSettings();
    ASSERT_TRUE(t.Start());
    EXPECT_EQ(AccessibleName(t.Control<wxListBox>(IDC_PORT_LIST)), "Serial ports");
    EXPECT_EQ(AccessibleName(t.Control<wxGauge>(IDC_PROGRESS)), "Download progress");
    const std::pair<int, const char*> browse[] = {
        {IDC_BROWSE_BOOT, "Choose the bootloader image"},
        {IDC_BROWSE_MAIN, "Choose the main firmware image"},
        {IDC_BROWSE_INT, "Choose the internal-sensor image"},
        {IDC_BROWSE_EXT, "Choose the external-sensor image"},
    };
    for (const auto& [id, name] : browse) EXPECT_EQ(AccessibleName(t.Control<wxButton>(id)), name);
    // Cleared lines are empty, not a run of blanks.
    t.View().ClearMessages();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t.View().IdentityLabel(i)->GetLabel(), "") << i;
        EXPECT_EQ(AccessibleName(*t.View().IdentityLabel(i)), "") << i;
    }
}

}  // namespace
}  // namespace halvane::test
