#include "wizard/wizard_host.h"

#include <wx/thread.h>

#include <chrono>
#include <future>
#include <memory>

#include "protocol/progress.h"
#include "widgets/message_box.h"
#include "wizard/view_internal.h"
#include "wizard/wizard_view.h"

namespace halvane {

void WizardHost::RunOnUiThread(const std::function<void()>& work) {
    if (m_closed) return;
    if (wxIsMainThread()) {
        work();
        return;
    }
    // Shared with the queued call, so that a caller released by Close leaves
    // nothing behind that the call could still touch.
    struct Call {
        std::function<void()> work;
        std::promise<void> done;
    };
    auto call = std::make_shared<Call>();
    call->work = work;
    std::future<void> done = call->done.get_future();
    m_view.CallAfter([this, call] {
        if (!m_closed) call->work();
        call->done.set_value();
    });
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (m_closed) return;
    }
}

void WizardHost::ShowMessage(const std::string& text) {
    // File names from a settings file written on Windows may be code-page bytes.
    RunOnUiThread([this, text] { ShowMessageBox(m_view.Form(), view::Narrow(text)); });
}

void WizardHost::SendNotification(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) {
    RunOnUiThread(
        [this, message, wParam, lParam] { m_view.HandleNotification(message, wParam, lParam); });
}

void WizardHost::ReportTransfer(int target, long long sent, long long total) {
    if (m_closed) return;
    // Timed here, where the bytes went out, not when the window gets round to it.
    const auto at = TransferMeter::Clock::now();
    m_view.CallAfter([this, target, sent, total, at] {
        if (!m_closed) m_view.OnTransfer(target, sent, total, at);
    });
}

void WizardHost::StepEnded(UpgradeStep step, bool) {
    if (m_closed) return;
    // The view joins the engine's thread there, so it must not wait for it here.
    m_view.CallAfter([this, step] {
        if (!m_closed) m_view.OnStepEnded(step);
    });
}

}  // namespace halvane
