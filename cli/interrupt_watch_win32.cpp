// The console's control handler runs on a thread the system starts for it.
// A closing console ends the process once the handler returns (or after about
// five seconds): it waits for the upgrades to finish recording first.
#include <windows.h>

#include <atomic>

#include "cli/interrupt_watch.h"

namespace halvane::cli {
namespace {

// The watch in place; the console's handler is given nothing else.
std::atomic<InterruptWatch*> g_watch{nullptr};
// Handlers running now: the watch outlives every one of them.
std::atomic<int> g_inHandler{0};

// Within the time the system grants a closing console.
constexpr int kCloseGraceMs = 4500;

}  // namespace

class InterruptWatch::Platform {
public:
    explicit Platform(InterruptWatch& watch) {
        g_watch.store(&watch);
        installed_ = ::SetConsoleCtrlHandler(&Platform::OnControl, TRUE) != FALSE;
    }
    ~Platform() {
        if (installed_) ::SetConsoleCtrlHandler(&Platform::OnControl, FALSE);
        g_watch.store(nullptr);
        // A handler that took the watch before it was withdrawn may still use it
        // (the owner has called Finished, so none of them waits long).
        while (g_inHandler.load() > 0) ::Sleep(1);
    }
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    static BOOL WINAPI OnControl(DWORD event) {
        struct InHandler {
            InHandler() { ++g_inHandler; }
            ~InHandler() { --g_inHandler; }
        } inHandler;
        InterruptWatch* watch = g_watch.load();
        if (watch == nullptr) return FALSE;
        switch (event) {
            case CTRL_C_EVENT:
            case CTRL_BREAK_EVENT:
                watch->Deliver();
                return TRUE;
            case CTRL_CLOSE_EVENT:
            case CTRL_LOGOFF_EVENT:
            case CTRL_SHUTDOWN_EVENT:
                // The process is ended soon after: stop now, even a bootloader,
                // so that the cancel record and the history record are written.
                watch->Deliver(true);
                watch->WaitFinished(kCloseGraceMs);
                return TRUE;
            default:
                return FALSE;
        }
    }

private:
    bool installed_ = false;
};

InterruptWatch::InterruptWatch(std::function<void(int)> onInterrupt)
    : onInterrupt_(std::move(onInterrupt)), platform_(std::make_unique<Platform>(*this)) {}

InterruptWatch::~InterruptWatch() {
    Finished();
    platform_.reset();
}

}  // namespace halvane::cli
