/*
 * Runs a download on its own thread; Start joins the previous thread first, since the new one
 * reads job_ from this object.
 */
#include "protocol/worker.h"

#include <system_error>

namespace halvane {

bool DownloadWorker::Start(const DownloadJob& job) {
    Join();
    job_ = job;
    try {
        thread_ = std::thread([this] { DownloadThreadProc(job_); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void DownloadWorker::Join() {
    // A thread cannot join itself, so a call from the worker returns without waiting.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace halvane
