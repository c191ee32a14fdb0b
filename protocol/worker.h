// The download worker's thread. It never outlives what it uses: Join (or the
// destructor) waits for it, and the driver joins once the end notification has
// been handled.
#pragma once

#include <thread>

#include "protocol/protocol.h"

namespace halvane {

class DownloadWorker {
public:
    DownloadWorker() = default;
    ~DownloadWorker() { Join(); }
    DownloadWorker(const DownloadWorker&) = delete;
    DownloadWorker& operator=(const DownloadWorker&) = delete;

    // Starts DownloadThreadProc on a copy of the job; false when no thread could
    // be started (nothing has been sent then).
    bool Start(const DownloadJob& job);
    void Join();
    bool Joinable() const { return thread_.joinable(); }

private:
    DownloadJob job_;
    std::thread thread_;
};

}  // namespace halvane
