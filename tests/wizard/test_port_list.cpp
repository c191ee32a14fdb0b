// The port list: order, selection, the status-bar device, and ports that come
// and go while the window is open.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/statusbr.h>

#include "res/resource.h"
#include "res/string_table.h"
#include "tests/support/fake_sysfs.h"
#include "tests/wizard/wizard_fixture.h"
#include "widgets/styled_label.h"

namespace halvane::test {
namespace {

TEST(PortList, FollowsLinksThatComeAndGo) {
    WizardTest t;
    Pty com3, com10, com7;
    t.Ports().Link("COM10", com10.DevicePath());
    t.Ports().Link("COM3", com3.DevicePath());
    t.WriteSettings();
    ASSERT_TRUE(t.Start());
    auto& list = t.Control<wxListBox>(IDC_PORT_LIST);
    WizardView& view = t.View();

    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.GetString(0), "COM3");
    EXPECT_EQ(list.GetString(1), "COM10");
    EXPECT_EQ(list.GetSelection(), 0);
    EXPECT_EQ(view.PortName(), "COM3");
    wxStatusBar* bar = t.Frame().GetStatusBar();
    EXPECT_EQ(bar->GetStatusText(WizardFrame::PANE_PORT), "COM3: " + com3.DevicePath());

    // The user's choice.
    list.SetSelection(1);
    wxCommandEvent select(wxEVT_LISTBOX, IDC_PORT_LIST);
    select.SetEventObject(&list);
    select.SetInt(1);
    list.ProcessWindowEvent(select);
    EXPECT_EQ(view.PortName(), "COM10");
    EXPECT_EQ(bar->GetStatusText(WizardFrame::PANE_PORT), "COM10: " + com10.DevicePath());

    // A port appears: the list is rebuilt and the selection goes back to the first.
    t.Ports().Link("COM7", com7.DevicePath());
    ASSERT_TRUE(PumpUntil([&] { return list.GetCount() == 3; }, 3000));
    EXPECT_EQ(list.GetString(1), "COM7");
    EXPECT_EQ(view.PortName(), "COM3");
    EXPECT_EQ(list.GetSelection(), 0);

    // Ports disappear, down to none.
    t.Ports().Unlink("COM3");
    ASSERT_TRUE(PumpUntil([&] { return list.GetCount() == 2; }, 3000));
    EXPECT_EQ(view.PortName(), "COM7");
    t.Ports().Unlink("COM7");
    t.Ports().Unlink("COM10");
    ASSERT_TRUE(PumpUntil([&] { return list.GetCount() == 0; }, 3000));
    EXPECT_TRUE(view.PortName().empty());
    EXPECT_EQ(list.GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(bar->GetStatusText(WizardFrame::PANE_PORT), "");
}

// A USB adapter says what it is beside its COM name, and the status bar tells it
// from another by its serial number and place on the hubs; a selection still
// chooses the COM name, and a port without a USB identity shows as before.
TEST(PortList, UsbAdaptersSayWhatAndWhereTheyAre) {
    FakeSysfs sysfs;
    WizardTest t;
    Pty usb, plain;
    sysfs.AddUsbAdapter(usb.DevicePath(), {.serial = "A10KZ3QP", .location = "1-2.3"});
    t.Ports().Link("COM33", usb.DevicePath());
    t.Ports().Link("COM3", plain.DevicePath());
    t.WriteSettings();
    ASSERT_TRUE(t.Start());
    auto& list = t.Control<wxListBox>(IDC_PORT_LIST);
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.GetString(0), "COM3");
    EXPECT_EQ(list.GetString(1), wxString::FromUTF8("COM33  \u2013  FT232R USB UART"));

    list.SetSelection(1);
    wxCommandEvent select(wxEVT_LISTBOX, IDC_PORT_LIST);
    select.SetEventObject(&list);
    select.SetInt(1);
    list.ProcessWindowEvent(select);
    EXPECT_EQ(t.View().PortName(), "COM33");
    EXPECT_EQ(t.Frame().GetStatusBar()->GetStatusText(WizardFrame::PANE_PORT),
              "COM33: " + usb.DevicePath() + ", serial A10KZ3QP, at 1-2.3");
}

// Nothing to start on: Start waits for a port, and the message line says why.
TEST(PortList, AnEmptyListDisablesStartWithAHint) {
    WizardTest t;
    t.WriteSettings();
    ASSERT_TRUE(t.Start());
    auto& start = t.Control<wxButton>(IDC_START);
    WizardView& view = t.View();
    EXPECT_EQ(t.Control<wxListBox>(IDC_PORT_LIST).GetCount(), 0u);
    EXPECT_FALSE(start.IsEnabled());
    EXPECT_TRUE(view.Message()->GetLabel().StartsWith("No serial port is listed"))
        << view.Message()->GetLabel();

    Pty com4;
    t.AddPort("COM4", com4.DevicePath());
    EXPECT_TRUE(start.IsEnabled());
    EXPECT_EQ(view.Message()->GetLabel(), Text(IDS_MESSAGE_CONNECT));

    t.Ports().Unlink("COM4");
    ASSERT_TRUE(PumpUntil([&] { return !start.IsEnabled(); }, 3000));
    EXPECT_TRUE(view.Message()->GetLabel().StartsWith("No serial port is listed"));
}

TEST(PortList, OnlyTerminalNamesUnderDevCount) {
    EXPECT_TRUE(IsSerialDeviceName("ttyUSB0"));
    EXPECT_TRUE(IsSerialDeviceName("ttyACM3"));
    EXPECT_TRUE(IsSerialDeviceName("rfcomm0"));
    EXPECT_FALSE(IsSerialDeviceName("sda1"));
    EXPECT_FALSE(IsSerialDeviceName("shm"));
}

}  // namespace
}  // namespace halvane::test
