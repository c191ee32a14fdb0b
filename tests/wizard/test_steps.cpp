// The wizard's steps: Start, identification (also of the simulated instrument,
// whose port is then no longer offered), errors and Back (the confirmation rule
// is tried with whole downloads in test_confirmation.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

#include "res/resource.h"
#include "res/string_table.h"
#include "serial/port_system.h"
#include "sim/simulator.h"
#include "tests/support/fake_port.h"
#include "tests/wizard/wizard_fixture.h"
#include "widgets/styled_label.h"

namespace halvane::test {
namespace {

class WizardSteps : public testing::Test {
protected:
    void StartWith(const std::map<std::pair<std::string, std::string>, std::string>& changes = {}) {
        t.WriteSettings(changes);
        ASSERT_TRUE(t.Start());
    }

    WizardTest t;
    std::unique_ptr<PtyInstrument> instrument = std::make_unique<PtyInstrument>();
};

TEST_F(WizardSteps, FirstStep) {
    t.Ports().Link("COM1", instrument->DevicePath());
    StartWith();
    WizardView& view = t.View();
    EXPECT_EQ(view.Step(), STEP_CONNECT);
    EXPECT_EQ(view.Headline()->GetLabel(), Text(IDS_HEADLINE));
    EXPECT_EQ(view.Headline()->TextColor(), kBlue);
    EXPECT_EQ(view.Notice()->GetLabel(), Text(IDS_NOTICE_CONNECT));
    EXPECT_TRUE(view.Notice()->IsBlinking());
    EXPECT_EQ(view.Message()->GetLabel(), Text(IDS_MESSAGE_CONNECT));
    // Alt and the underlined letter: Start, Back, and a letter of each box
    // that neither the buttons nor the menus use.
    EXPECT_EQ(t.Control<wxButton>(IDC_START).GetLabel(), "&Start");
    EXPECT_EQ(t.Control<wxButton>(IDC_BACK).GetLabel(), "&Back");
    EXPECT_TRUE(t.Control<wxButton>(IDC_START).IsEnabled());
    EXPECT_FALSE(t.Control<wxButton>(IDC_BACK).IsEnabled());
    EXPECT_TRUE(t.Control<wxListBox>(IDC_PORT_LIST).IsEnabled());
    EXPECT_FALSE(t.Control<wxCheckBox>(IDC_CHECK_MAIN).IsShown());
    EXPECT_EQ(t.Control<wxCheckBox>(IDC_CHECK_BOOT).GetLabel(), "B&ootloader File Name");
    EXPECT_EQ(t.Control<wxCheckBox>(IDC_CHECK_MAIN).GetLabel(), "&MainFirm File Name");
    EXPECT_EQ(t.Control<wxCheckBox>(IDC_CHECK_INT).GetLabel(), "&IntSensor File Name");
    EXPECT_EQ(t.Control<wxCheckBox>(IDC_CHECK_EXT).GetLabel(), "&ExtSensor File Name");
    EXPECT_EQ(view.IdentityLabel(0)->GetLabel(), "");  // cleared
    // The form keeps the template's places: Start right of Back, on one line.
    const wxPoint start = t.Control<wxButton>(IDC_START).GetPosition();
    const wxPoint back = t.Control<wxButton>(IDC_BACK).GetPosition();
    EXPECT_EQ(start.y, back.y);
    EXPECT_GT(start.x, back.x);
}

TEST_F(WizardSteps, StartIdentifiesAndBackReturns) {
    StartWith();
    t.AddPort("COM1", instrument->DevicePath());
    t.Click(IDC_START);

    WizardView& view = t.View();
    ASSERT_EQ(view.Step(), STEP_SELECT_FILES) << view.Message()->GetLabel();
    EXPECT_EQ(view.IdentityLabel(0)->GetLabel(), "Manufacturer: MERIDOXA");
    EXPECT_EQ(view.IdentityLabel(1)->GetLabel(), "Model: QZ305");
    EXPECT_EQ(view.IdentityLabel(2)->GetLabel(), "Serial No.: SN1");
    EXPECT_EQ(view.IdentityLabel(3)->GetLabel(), "bootloader version : 1.00");
    EXPECT_TRUE(view.PortOpen());
    EXPECT_EQ(t.Control<wxButton>(IDC_START).GetLabel(), "&Download");
    EXPECT_TRUE(t.Control<wxButton>(IDC_START).IsEnabled());  // MainFirm is checked
    EXPECT_TRUE(t.Control<wxButton>(IDC_BACK).IsEnabled());
    EXPECT_FALSE(t.Control<wxListBox>(IDC_PORT_LIST).IsEnabled());
    // MainFirmware.mot is not there: its row is marked, and the notice says so
    // instead of "The file is selected.".
    EXPECT_EQ(view.Notice()->GetLabel(), "MainFirm File Name: the file cannot be used.");
    EXPECT_FALSE(view.Notice()->IsBlinking());
    EXPECT_EQ(view.Notice()->TextColor(), kRed);
    ASSERT_TRUE(view.FileProblem(TARGET_MAIN));
    EXPECT_TRUE(t.Control<wxStaticText>(IDC_PATH_MAIN)
                    .GetToolTipText()
                    .StartsWith("MainFirmware.mot: cannot be opened"));
    EXPECT_EQ(view.Message()->GetLabel(), Text(IDS_MESSAGE_SELECT));
    for (const TargetControls& row : kTargetControls) {
        EXPECT_TRUE(t.Control<wxCheckBox>(row.check).IsShown());
        EXPECT_TRUE(t.Control<wxButton>(row.browse).IsShown());
    }
    EXPECT_TRUE(t.Control<wxCheckBox>(IDC_CHECK_MAIN).GetValue());
    EXPECT_FALSE(t.Control<wxCheckBox>(IDC_CHECK_BOOT).GetValue());
    EXPECT_EQ(t.Control<wxStaticText>(IDC_PATH_MAIN).GetLabelText(), "MainFirmware.mot");
    // The external sensor is not offered by default: shown, but disabled.
    EXPECT_FALSE(t.Control<wxCheckBox>(IDC_CHECK_EXT).IsEnabled());
    EXPECT_FALSE(t.Control<wxButton>(IDC_BROWSE_EXT).IsEnabled());
    EXPECT_TRUE(t.Control<wxCheckBox>(IDC_CHECK_INT).IsEnabled());

    // A list refreshed meanwhile leaves out the port we hold; Back lists it again
    // and leaves nothing of the file step in the status bar.
    view.RefreshPortList();
    t.Click(IDC_BACK);
    EXPECT_EQ(view.Step(), STEP_CONNECT);
    EXPECT_FALSE(view.PortOpen());
    EXPECT_EQ(view.PortName(), "COM1");
    EXPECT_TRUE(t.Control<wxButton>(IDC_START).IsEnabled());
    EXPECT_EQ(t.Frame().GetStatusBar()->GetStatusText(0), Text(IDS_READY));
    EXPECT_FALSE(t.Control<wxCheckBox>(IDC_CHECK_MAIN).IsShown());
    EXPECT_EQ(t.Control<wxButton>(IDC_START).GetLabelText(), "Start");
    EXPECT_TRUE(view.Notice()->IsBlinking());
    t.Click(IDC_BACK);  // nothing at the first step
    EXPECT_EQ(view.Step(), STEP_CONNECT);

    // Every connection reads the identity again.
    t.Click(IDC_START);
    EXPECT_EQ(view.Step(), STEP_SELECT_FILES) << view.Message()->GetLabel();
    EXPECT_EQ(instrument->IdentityRequests(), 2);
}

TEST_F(WizardSteps, ConnectionFailuresStayOnTheFirstStep) {
    instrument.reset();
    StartWith({{{"Timeout", "time1"}, "300"}});
    WizardView& view = t.View();

    // No port at all.
    ASSERT_TRUE(view.PortName().empty());
    t.Click(IDC_START);
    EXPECT_EQ(view.Step(), STEP_CONNECT);
    EXPECT_EQ(view.Message()->GetLabel(), Text(IDS_CANNOT_CONNECT));

    // An instrument that does not answer.
    PtyInstrument silent(true);
    t.AddPort("COM2", silent.DevicePath());
    std::vector<SeenBox> seen;
    wxTEST_DIALOG(t.Click(IDC_START), ExpectBox(wxID_OK, seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].message.Contains("Could not receive")) << seen[0].message;
    EXPECT_EQ(seen[0].caption, "Halvane");
    EXPECT_EQ(view.Message()->GetLabel(), Text(IDS_CANNOT_CONNECT));
    EXPECT_EQ(view.Step(), STEP_CONNECT);
    EXPECT_FALSE(view.PortOpen());

    // A port that another program holds: the line says so, a box which port and how.
    const int held = ::open(silent.DevicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    seen.clear();
    wxTEST_DIALOG(t.Click(IDC_START), ExpectBox(wxID_OK, seen));
    EXPECT_EQ(view.Message()->GetLabel(), Text(IDS_ALREADY_OPEN));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "COM2 (" + silent.DevicePath() + "): locked by another program (" +
                                   silent.DevicePath() + ").");
    EXPECT_EQ(view.Step(), STEP_CONNECT);
    ::close(held);
}

// The holder, where the system names it, in the same words as halvane-cli.
TEST_F(WizardSteps, APortInUseNamesItsHolder) {
    StartWith();
    t.AddPort("COM1", instrument->DevicePath());
    WizardView& view = t.View();
    ASSERT_EQ(view.PortName(), "COM1");
    FakePortSystem held;
    held.SetOpenError("COM1", PortOpenError::InUse,
                      "locked by process 4242 (minicom) (/var/lock/LCK..ttyUSB0)");
    ScopedPortSystem scope(held);
    std::vector<SeenBox> seen;
    wxTEST_DIALOG(t.Click(IDC_START), ExpectBox(wxID_OK, seen));
    EXPECT_EQ(view.Message()->GetLabel(), Text(IDS_ALREADY_OPEN));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "COM1 (" + instrument->DevicePath() +
                                   "): locked by process 4242 (minicom) (/var/lock/LCK..ttyUSB0).");
    EXPECT_EQ(seen[0].caption, "Halvane");
}

TEST_F(WizardSteps, ADeviceTheUserMayNotOpenPointsToDialout) {
    StartWith();
    t.AddPort("COM1", instrument->DevicePath());
    WizardView& view = t.View();
    ASSERT_EQ(view.PortName(), "COM1");

    // The device is closed to the user between the list and Start.
    FakePortSystem closed;
    // In whatever language the system words it.
    closed.SetOpenError("COM1", PortOpenError::Permission, "Keine Berechtigung (/dev/ttyUSB0)");
    ScopedPortSystem scope(closed);
    std::vector<SeenBox> seen;
    wxTEST_DIALOG(t.Click(IDC_START), ExpectBox(wxID_OK, seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].message.Contains("Keine Berechtigung (/dev/ttyUSB0)")) << seen[0].message;
    EXPECT_TRUE(seen[0].message.Contains("sudo usermod -aG dialout $USER")) << seen[0].message;
    EXPECT_EQ(view.Message()->GetLabel(), Text(IDS_CANNOT_CONNECT));
    EXPECT_EQ(view.Step(), STEP_CONNECT);

    // Any other reason keeps to the message line.
    closed.SetOpenError("COM1", PortOpenError::Other, "Input/output error (/dev/ttyUSB0)");
    NoDialog none;
    t.Click(IDC_START);
    EXPECT_EQ(none.Shown(), 0);
    EXPECT_EQ(view.Message()->GetLabel(), Text(IDS_CANNOT_CONNECT));
}

TEST_F(WizardSteps, AnEmptyListSaysWhenDevicesAreClosedToTheUser) {
    StartWith();
    FakePortSystem closed;
    closed.SetOpenError("COM33", PortOpenError::Permission, "Permission denied (/dev/ttyUSB0)");
    ScopedPortSystem scope(closed);
    t.View().RefreshPortList();
    EXPECT_TRUE(t.View().PortName().empty());
    EXPECT_TRUE(t.StatusText().Contains("1 serial port(s) could not be opened")) << t.StatusText();
    EXPECT_TRUE(t.StatusText().Contains("dialout")) << t.StatusText();
}

// An instrument that answers "1" with line noise: string 105 on the line, and
// a box with what came, shown safely, and what to check.
TEST(WizardWithSimulator, NoiseInsteadOfTheMenuIsShownSafely) {
    WizardTest t;
    sim::Options options;
    options.portDir = t.Ports().Path();
    options.baud = 0;
    options.faults = {"noise"};
    sim::Simulator instrument(options);
    t.WriteSettings();
    ASSERT_TRUE(t.Start());

    std::vector<SeenBox> seen;
    wxTEST_DIALOG(t.Click(IDC_START), ExpectBox(wxID_OK, seen));
    WizardView& view = t.View();
    EXPECT_EQ(view.Step(), STEP_CONNECT);
    EXPECT_EQ(view.Message()->GetLabel(), Text(IDS_CANNOT_CONNECT));
    EXPECT_FALSE(view.PortOpen());
    ASSERT_EQ(seen.size(), 1u);
    const wxString& box = seen[0].message;
    EXPECT_TRUE(box.StartsWith(instrument.ComName() + " (" + instrument.DevicePath() +
                               ") answered with 39 bytes that are not the bootloader's menu: "))
        << box;
    EXPECT_TRUE(box.Contains("(f0 8e 1b 5b 32 4a e6 06 9e 66 f8 07 98 80 9b 31 ...)")) << box;
    EXPECT_TRUE(box.EndsWith("and the line speed (9600 baud).")) << box;
    for (const wxUniChar c : box) {
        const auto code = static_cast<unsigned>(c.GetValue());
        EXPECT_TRUE(code >= 0x20 && !(code >= 0x7F && code <= 0x9F)) << code;
    }
}

// The whole first half of the wizard against the simulated instrument.
TEST(WizardWithSimulator, ListsItsPortAndShowsItsIdentity) {
    WizardTest t;
    sim::Options options;
    options.portDir = t.Ports().Path();
    options.baud = 0;
    sim::Simulator instrument(options);
    t.WriteSettings();
    ASSERT_TRUE(t.Start());

    auto& list = t.Control<wxListBox>(IDC_PORT_LIST);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetString(0), instrument.ComName());

    t.Click(IDC_START);
    WizardView& view = t.View();
    ASSERT_EQ(view.Step(), STEP_SELECT_FILES) << view.Message()->GetLabel();
    EXPECT_EQ(view.IdentityLabel(0)->GetLabel(), "Manufacturer: MERIDOXA");
    EXPECT_EQ(view.IdentityLabel(1)->GetLabel(), "Model: QZ305");
    EXPECT_EQ(view.IdentityLabel(2)->GetLabel(), "Serial No.: 23051234");
    EXPECT_EQ(view.IdentityLabel(3)->GetLabel(), "bootloader version : V2.10");
    EXPECT_EQ(t.Control<wxButton>(IDC_START).GetLabelText(), "Download");

    // The port in use by the wizard is no longer offered.
    view.RefreshPortList();
    EXPECT_EQ(list.GetCount(), 0u);
}

}  // namespace
}  // namespace halvane::test
