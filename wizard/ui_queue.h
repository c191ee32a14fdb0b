// Work handed from other threads to a window's user-interface thread, for as
// long as the window lives: once Close has been called nothing queued runs and
// no caller waits any more.
#pragma once

#include <wx/event.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace halvane {

class UiQueue {
public:
    explicit UiQueue(wxEvtHandler& target) : target_(target) {}
    ~UiQueue() { Close(); }
    UiQueue(const UiQueue&) = delete;
    UiQueue& operator=(const UiQueue&) = delete;

    // Queues `work` without waiting; any thread.
    void Post(std::function<void()> work);
    // Runs `work` on the user-interface thread and returns once it is done or
    // the window has gone; from another thread it is queued and the caller waits.
    void RunAndWait(std::function<void()> work);
    // From now on nothing queued runs and no caller waits. On the
    // user-interface thread.
    void Close();

private:
    // The window's life as seen from other threads: everything queued holds it.
    struct Lifetime {
        std::mutex mutex;
        std::condition_variable changed;
        bool ended = false;
    };

    // `work` as it may run on the user-interface thread: only while the window lives.
    std::function<void()> WhileAlive(std::function<void()> work) const;

    wxEvtHandler& target_;
    const std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace halvane
