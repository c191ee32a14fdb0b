// Sending the history to the shared database on a thread of its own, for a
// window that must never wait on the network. One send at a time; a request
// made while one runs is served by one more send after it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "history/history_db.h"

namespace halvane {

class HistorySender {
public:
    // Called on the sender's thread after each send, with the warning to show
    // when records were left for later.
    using Done = std::function<void(const std::optional<std::string>& warning)>;

    explicit HistorySender(Done done);
    // Stops a send under way and waits for it to end; one only requested is
    // dropped: their records stay in the file.
    ~HistorySender();
    HistorySender(const HistorySender&) = delete;
    HistorySender& operator=(const HistorySender&) = delete;

    // Sends within `deadline`, as the end of a run does.
    void Send(const HistoryDatabase& database, const std::string& historyPath,
              std::chrono::milliseconds deadline);

private:
    struct Request {
        HistoryDatabase database;
        std::string historyPath;
        std::chrono::milliseconds deadline;
    };
    void Run();

    Done done_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Request> next_;
    bool stopping_ = false;
    std::stop_source stop_;
    std::thread thread_;  // last: started once the rest is ready
};

}  // namespace halvane
