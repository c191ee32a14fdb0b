// The program told to end from outside while firmware is being written: a
// signal (Ctrl+C, a kill, a closed terminal), or a logout, shutdown or suspend.
// One file per platform.
#pragma once

#include <memory>
#include <string>

class wxWindow;

namespace halvane {

// Has `handler` run on the window's thread, between events, when the program
// is told to end by a signal, where the system has such signals.
void CatchInterruptSignals(void (*handler)(int));

// Holds back a logout, shutdown or suspend for as long as it lives, where the
// desktop lets a program do so, and gives `reason` as why. Asking never waits
// on the desktop; a desktop that does not answer or refuses changes nothing.
class SessionGuard {
public:
    SessionGuard(wxWindow& window, const std::string& reason);
    ~SessionGuard();
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Why the window holds back the end of the session.
inline constexpr char kSessionGuardReason[] =
    "Firmware is being written to an instrument; ending now could leave it unusable.";

}  // namespace halvane
