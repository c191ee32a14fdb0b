// Ctrl-C, a kill or a closed terminal while an upgrade runs: SIGINT, SIGTERM
// and SIGHUP, and on Windows Ctrl-C, Ctrl-Break and the console's closing, no
// longer end the program on the spot. Each is handed to the watch's callback
// instead, on a thread of its own, so that the upgrades can stop at a safe
// point, send the cancel record, release their ports and record the truth.
// One file per platform.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace halvane::cli {

class InterruptWatch {
public:
    // `onInterrupt` hears how many interrupts have come so far (1, 2, ...).
    explicit InterruptWatch(std::function<void(int count)> onInterrupt);
    // Gives the interrupts back to their default handling.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    int Count() const;
    // The upgrades have ended and been recorded: a closing console (Windows)
    // may now end the process.
    void Finished();

    class Platform;

private:
    // One interrupt; `atOnce` (a console closing) counts as a second one, so
    // that everything stops now, within the little time the system grants.
    void Deliver(bool atOnce = false);
    bool WaitFinished(int milliseconds);

    std::function<void(int)> onInterrupt_;
    mutable std::mutex mutex_;
    std::condition_variable finishedChanged_;
    int count_ = 0;
    bool finished_ = false;
    std::unique_ptr<Platform> platform_;
};

}  // namespace halvane::cli
