/*
 * Runs a worker thread that takes the waiting request, sends the unsent history and hands any
 * warning to the callback.
 */
#include "history/history_sender.h"

#include "history/history_sync.h"

namespace halvane {

HistorySender::HistorySender(Done done) : done_(std::move(done)), thread_([this] { Run(); }) {}

HistorySender::~HistorySender() {
    {
        // Set under the mutex, so the worker cannot miss it between testing its condition and
        // falling asleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        next_.reset();
    }
    stop_.request_stop();
    changed_.notify_all();
    thread_.join();
}

void HistorySender::Send(const HistoryDatabase& database, const std::string& historyPath,
                         std::chrono::milliseconds deadline) {
    {
        std::lock_guard lock(mutex_);
        // Replaces a request still waiting; only the latest is served.
        next_ = Request{database, historyPath, deadline};
    }
    changed_.notify_all();
}

void HistorySender::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || next_; });
        if (stopping_) return;
        const Request request = std::move(*next_);
        next_.reset();
        // Unlocked during the send and the callback, so Send does not wait for the network.
        lock.unlock();
        HistorySendOptions options;
        options.deadline = request.deadline;
        options.stop = stop_.get_token();
        const HistorySync sync = SendUnsentHistory(request.database, request.historyPath, options);
        if (done_) done_(HistorySyncWarning(request.database, sync));
        lock.lock();
    }
}

}  // namespace halvane
