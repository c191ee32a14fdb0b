// The engine's calls into the window from its own thread: run by the window
// while it lives, and never waited for once it is going away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/wait.h"
#include "tests/wizard/wizard_fixture.h"

namespace halvane::test {
namespace {

using namespace std::chrono_literals;

TEST(WizardHost, TheEnginesCallsReachTheWindowOnlyWhileItLives) {
    WizardTest t;
    t.WriteSettings();
    ASSERT_TRUE(t.Start());
    WizardView& view = t.View();
    WizardHost& host = view.Host();

    // A call that waits returns once the window has run it.
    int seenOnReturn = -1;
    std::atomic<bool> returned{false};
    std::thread engine([&] {
        host.ProgressMoved(420);
        seenOnReturn = view.ProgressPos();
        returned = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return returned.load(); }, 3000));
    engine.join();
    EXPECT_EQ(seenOnReturn, 420);

    // A call waiting for a window that is going away is let go, and the
    // window never runs it.
    NoDialog none;
    ASSERT_TRUE(PumpUntil([] { return !wxTheApp->HasPendingEvents(); }, 3000));
    std::thread waiting([&] { host.ShowMessage("never shown"); });
    EXPECT_TRUE(WaitUntil([] { return wxTheApp->HasPendingEvents(); }, 3000ms, 1ms));
    host.Close();
    waiting.join();
    // Nor does a call made once it has gone, waiting or not.
    std::thread late([&] {
        host.ProgressMoved(900);
        host.StepEnded(UpgradeStep::Download, true);
    });
    late.join();
    Pump();
    EXPECT_EQ(none.Shown(), 0);
    EXPECT_EQ(view.ProgressPos(), 420);
}

}  // namespace
}  // namespace halvane::test
