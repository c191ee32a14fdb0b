#include "history/history_sender.h"

#include "history/history_sync.h"

namespace halvane {

HistorySender::HistorySender(Done done) : done_(std::move(done)), thread_([this] { Run(); }) {}

HistorySender::~HistorySender() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        next_.reset();
    }
    changed_.notify_all();
    thread_.join();
}

void HistorySender::Send(const HistoryDatabase& database, const std::string& historyPath) {
    {
        std::lock_guard lock(mutex_);
        next_ = Request{database, historyPath};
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
        lock.unlock();
        const HistorySync sync = SendUnsentHistory(request.database, request.historyPath);
        if (done_) done_(HistorySyncWarning(request.database, sync));
        lock.lock();
    }
}

}  // namespace halvane
