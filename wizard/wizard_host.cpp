#include "wizard/wizard_host.h"

#include <wx/thread.h>

#include <future>

#include "app/message_box.h"
#include "wizard/kestrano_view.h"

namespace halvane {

void WizardHost::RunOnUiThread(const std::function<void()>& work) {
    if (wxIsMainThread()) {
        work();
        return;
    }
    std::promise<void> done;
    m_view.CallAfter([&work, &done] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

void WizardHost::ShowMessage(const std::string& text) {
    RunOnUiThread([this, &text] { ShowMessageBox(m_view.Form(), wxString::FromUTF8(text)); });
}

void WizardHost::SendNotification(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) {
    RunOnUiThread([&] { m_view.HandleNotification(message, wParam, lParam); });
}

}  // namespace halvane
