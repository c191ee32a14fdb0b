// What the protocol needs of whoever drives it: a modal message, and a
// notification delivered synchronously. The window, the command line and the
// tests each provide one.
#pragma once

#include <cstdint>
#include <string>

namespace halvane {

// Notifications to the driver (numbered as Windows window messages; the
// base is named apart from WM_USER, a macro of windows.h).
inline constexpr std::uint32_t WM_USER_BASE = 0x0400;
inline constexpr std::uint32_t WM_DOWNLOAD_END = WM_USER_BASE + 0x1000;       // 0x1400
inline constexpr std::uint32_t WM_DOWNLOAD_PROGRESS = WM_USER_BASE + 0x1002;  // 0x1402

enum ProgressCode : std::int64_t {
    PROGRESS_START = 0,
    PROGRESS_ERASE = 3,
    PROGRESS_WRITE = 4,
    PROGRESS_ADVANCE = 10,
    PROGRESS_TARGET = 99,
};

class ProtocolHost {
public:
    virtual ~ProtocolHost() = default;
    // Shows a modal message with an OK button; returns once it has been dismissed.
    virtual void ShowMessage(const std::string& text) = 0;
    // Delivers a notification; returns once the receiver has handled it. A host
    // without a receiver does nothing.
    virtual void SendNotification(std::uint32_t message, std::int64_t wParam,
                                  std::int64_t lParam) = 0;
    // How much of the current image has gone out, for a display of bytes, rate
    // and time left. Called from the worker after every chunk; need not wait.
    virtual void ReportTransfer(int /*target*/, long long /*sent*/, long long /*total*/) {}
};

}  // namespace halvane
