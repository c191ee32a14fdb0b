/*
 * Wraps each closure posted to the target so that it checks, just before running, whether Close
 * has been called. The shared Lifetime holds that flag and the condition variable on which
 * RunAndWait sleeps until its work is done or Close wakes it.
 */
#include "wizard/ui_queue.h"

#include <wx/thread.h>

#include <utility>

namespace halvane {

void UiQueue::Close() {
    {
        const std::lock_guard lock(lifetime_->mutex);
        lifetime_->ended = true;
    }
    lifetime_->changed.notify_all();
}

std::function<void()> UiQueue::WhileAlive(std::function<void()> work) const {
    return [lifetime = lifetime_, work = std::move(work)] {
        {
            const std::lock_guard lock(lifetime->mutex);
            if (lifetime->ended) return;
        }
        // Runs with the mutex released: the closure from RunAndWait locks the same non-recursive
        // mutex to set its flag.
        work();
    };
}

void UiQueue::Post(std::function<void()> work) {
    target_.CallAfter(WhileAlive(std::move(work)));
}

void UiQueue::RunAndWait(std::function<void()> work) {
    if (wxIsMainThread()) {
        // Queuing and waiting here would block the very thread that has to run the work.
        WhileAlive(std::move(work))();
        return;
    }
    // Shared with the queued call: a caller released by Close leaves nothing
    // behind that the call could still touch.
    auto done = std::make_shared<bool>(false);
    Post([lifetime = lifetime_, done, work = std::move(work)] {
        work();
        {
            const std::lock_guard lock(lifetime->mutex);
            *done = true;
        }
        lifetime->changed.notify_all();
    });
    std::unique_lock lock(lifetime_->mutex);
    lifetime_->changed.wait(lock, [&] { return *done || lifetime_->ended; });
}

}  // namespace halvane
