// The whole first half of the wizard against the simulated instrument.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/listbox.h>

#include "res/resource.h"
#include "sim/simulator.h"
#include "tests/wizard/wizard_fixture.h"
#include "widgets/styled_label.h"

namespace halvane::test {
namespace {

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
    EXPECT_EQ(t.Control<wxButton>(IDC_START).GetLabel(), "Download");

    // The port in use by the wizard is no longer offered.
    view.RefreshPortList();
    EXPECT_EQ(list.GetCount(), 0u);
}

}  // namespace
}  // namespace halvane::test
