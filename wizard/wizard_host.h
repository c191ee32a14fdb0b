// The protocol's way into the window: message boxes and notifications, both
// handled by the user-interface thread while the caller waits, and the
// transfer's pace, passed on without waiting.
#pragma once

#include <atomic>
#include <functional>

#include "protocol/host.h"

namespace halvane {

class CKestranoView;

class WizardHost : public ProtocolHost {
public:
    explicit WizardHost(CKestranoView& view) : m_view(view) {}

    void ShowMessage(const std::string& text) override;
    void SendNotification(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) override;
    void ReportTransfer(int target, long long sent, long long total) override;

    // From now on nothing reaches the view and no caller waits for it: the view
    // is going away while a worker may still run.
    void Close() { m_closed = true; }
    bool IsClosed() const { return m_closed; }

private:
    // Runs `work` on the user-interface thread and returns once it is done; from
    // another thread it is queued to the view and the caller waits.
    void RunOnUiThread(const std::function<void()>& work);

    CKestranoView& m_view;
    std::atomic<bool> m_closed{false};
};

}  // namespace halvane
