// Windows asks every window before a logout or shutdown; the application
// vetoes while a download runs, and the reason registered here is what
// Windows shows the user meanwhile.
#include <windows.h>
#include <wx/window.h>

#include "platform/wide_text_win32.h"
#include "wizard/session_end.h"

namespace halvane {

void CatchInterruptSignals(void (*)(int)) {}

struct SessionGuard::State {
    HWND window = nullptr;
};

SessionGuard::SessionGuard(wxWindow& window, const std::string& reason)
    : state_(std::make_shared<State>()) {
    wxWindow* top = wxGetTopLevelParent(&window);
    state_->window = static_cast<HWND>((top != nullptr ? top : &window)->GetHandle());
    const std::wstring text = WideFromUtf8(reason);
    if (::ShutdownBlockReasonCreate(state_->window, text.c_str()) == FALSE)
        state_->window = nullptr;
}

SessionGuard::~SessionGuard() {
    if (state_->window != nullptr) ::ShutdownBlockReasonDestroy(state_->window);
}

}  // namespace halvane
