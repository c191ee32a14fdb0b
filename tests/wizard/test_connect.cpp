// Connecting to an instrument that does not answer: the window goes on with its
// work meanwhile, greyed and busy, and closing it ends the connection at once.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <chrono>

#include "res/resource.h"
#include "tests/sim/sim_support.h"
#include "tests/wizard/wizard_fixture.h"
#include "widgets/styled_label.h"

namespace halvane::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(WizardConnect, TheWindowStaysResponsiveAndClosesAtOnceWhileConnecting) {
    SimFixture sim;
    WizardTest t;  // its port folder is the one the window lists
    sim::Options options = SimFixture::Fast();
    options.portDir = t.Ports().Path();
    options.faults = {"silent=9"};  // the menu comes, the identity never
    sim.Start(options);
    t.WriteSettings({{{"Timeout", "time1"}, "20000"}});
    ASSERT_TRUE(t.Start());
    WizardView& view = t.View();
    ASSERT_EQ(view.PortName(), sim.sim->ComName());
    NoDialog noDialog;

    // Stale text from before is gone; the message line says what happens.
    view.IdentityLabel(2)->SetLabel("Serial No.: from before");
    t.Press(IDC_START);
    EXPECT_TRUE(view.IsConnecting());
    EXPECT_EQ(view.Message()->GetLabel(),
              "Connecting to " + view.PortName() + wxString::FromUTF8("\u2026"));
    EXPECT_EQ(view.IdentityLabel(2)->GetLabel().Trim(), "");
    EXPECT_FALSE(t.Control<wxButton>(IDC_START).IsEnabled());
    EXPECT_TRUE(wxIsBusy());
    ASSERT_TRUE(sim.AwaitEvent(
        [](const sim::LogEvent& e) { return e.kind == "command" && e.command == "9"; }));

    // Waiting for the identity, the window still runs its queued calls and timers.
    bool called = false;
    view.CallAfter([&] { called = true; });
    int ticks = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
    timer.Start(20);
    EXPECT_TRUE(PumpUntil([&] { return called && ticks >= 3; }, 3000));
    timer.Stop();
    EXPECT_TRUE(view.IsConnecting()) << "the instrument has not answered";
    EXPECT_EQ(view.Step(), STEP_CONNECT);
    EXPECT_FALSE(t.Control<wxButton>(IDC_START).IsEnabled());
    EXPECT_TRUE(view.IsBusy()) << "New and Open leave the view alone";

    // Closing ends the wait long before the response time limit, closes the
    // port and shows nothing of the connection that was given up.
    const std::size_t closes = sim.Count("host-close");
    const Clock::time_point closing = Clock::now();
    t.Frame().Close(true);
    Pump();
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(2));
    EXPECT_TRUE(PumpUntil([&] { return sim.Count("host-close") > closes; }, 3000));
    EXPECT_EQ(noDialog.Shown(), 0);
    EXPECT_FALSE(wxIsBusy());
}

}  // namespace
}  // namespace halvane::test
