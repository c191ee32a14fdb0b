#include "station/port_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace halvane {
namespace {
// Events of one device arrival (node, then its permissions) come together.
constexpr int kSettleMs = 150;
constexpr int kUdevMs = 1500;
}  // namespace

bool IsSerialDeviceName(const std::string& name) {
    return name.starts_with("tty") || name.starts_with("rfcomm");
}

PortWatcher::PortWatcher(std::vector<std::string> portFolders, std::function<void()> onChange)
    : onChange_(std::move(onChange)) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return;
    stop_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stop_ < 0) {
        ::close(inotify_);
        inotify_ = -1;
        return;
    }
    const std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (const int wd = ::inotify_add_watch(inotify_, "/dev", mask); wd >= 0) {
        watches_.push_back({wd, true});
    } else {
        // No watch on the devices (the user's inotify watches used up): none at
        // all, so that those who use it look for themselves.
        ::close(stop_);
        ::close(inotify_);
        stop_ = inotify_ = -1;
        return;
    }
    for (const std::string& folder : portFolders) {
        if (folder.empty()) continue;
        if (const int wd = ::inotify_add_watch(inotify_, folder.c_str(), mask); wd >= 0)
            watches_.push_back({wd, false});
    }
    thread_ = std::thread([this] { Run(); });
}

PortWatcher::~PortWatcher() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
        thread_.join();
    }
    if (stop_ >= 0) ::close(stop_);
    if (inotify_ >= 0) ::close(inotify_);
}

bool PortWatcher::Relevant(const Watch& watch, const char* name) const {
    // A private port folder also holds the ports' lock files, which are no devices.
    if (!watch.devices) return !std::string_view(name).starts_with("LCK..");
    return IsSerialDeviceName(name);
}

void PortWatcher::Run() {
    using Clock = std::chrono::steady_clock;
    alignas(inotify_event) std::array<char, 8192> buffer{};
    std::optional<Clock::time_point> settle;  // the burst has settled: refresh
    std::optional<Clock::time_point> late;    // udev has had time to open the node up
    while (true) {
        const auto now = Clock::now();
        if (settle && now >= *settle) {
            settle.reset();
            onChange_();
        }
        if (late && now >= *late) {
            late.reset();
            onChange_();
        }
        int timeout = -1;
        for (const auto& deadline : {settle, late}) {
            if (!deadline) continue;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now);
            const int wait = static_cast<int>(std::max<std::int64_t>(ms.count(), 0));
            timeout = timeout < 0 ? wait : std::min(timeout, wait);
        }
        std::array<pollfd, 2> fds{{{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}}};
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready <= 0) continue;
        if (fds[1].revents & POLLIN) return;
        const ssize_t length = ::read(inotify_, buffer.data(), buffer.size());
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Events were lost: anything may have come or gone.
            if (event->mask & IN_Q_OVERFLOW)
                settle = Clock::now() + std::chrono::milliseconds(kSettleMs);
            if (event->len == 0) continue;
            for (const Watch& watch : watches_) {
                if (watch.descriptor != event->wd || !Relevant(watch, event->name)) continue;
                settle = Clock::now() + std::chrono::milliseconds(kSettleMs);
                // A new device node belongs to root until udev sets its group and mode.
                if (watch.devices && (event->mask & IN_CREATE))
                    late = Clock::now() + std::chrono::milliseconds(kUdevMs);
            }
        }
    }
}

}  // namespace halvane
