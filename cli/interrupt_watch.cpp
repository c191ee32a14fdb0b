/*
 * Counts the interrupts under a mutex and hands each new count to the callback; a closing console
 * can wait here until the upgrades are over.
 */
#include "cli/interrupt_watch.h"

#include <algorithm>
#include <chrono>

namespace halvane::cli {

int InterruptWatch::Count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void InterruptWatch::Deliver(bool atOnce) {
    int count = 0;
    {
        std::lock_guard lock(mutex_);
        count_ = atOnce ? std::max(count_ + 1, 2) : count_ + 1;
        count = count_;
    }
    // Called with the lock released, since the mutex is not recursive: a callback that asks for
    // Count would otherwise deadlock.
    if (onInterrupt_) onInterrupt_(count);
}

void InterruptWatch::Finished() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    finishedChanged_.notify_all();
}

bool InterruptWatch::WaitFinished(int milliseconds) {
    std::unique_lock lock(mutex_);
    return finishedChanged_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                     [this] { return finished_; });
}

}  // namespace halvane::cli
