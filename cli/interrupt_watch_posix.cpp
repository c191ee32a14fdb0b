// The interrupts reach a thread of the watch through a pipe: the signal
// handler only writes one byte to it, which is safe in a handler.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>

#include "cli/interrupt_watch.h"

namespace halvane::cli {
namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// The write end of the pipe of the watch in place; a signal handler can reach
// nothing else.
std::atomic<int> g_signalPipe{-1};

extern "C" void OnSignal(int signal) {
    const int saved = errno;
    const int fd = g_signalPipe.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

class InterruptWatch::Platform {
public:
    explicit Platform(InterruptWatch& watch) : watch_(watch) {
        if (::pipe2(signals_, O_CLOEXEC | O_NONBLOCK) != 0) return;
        if (::pipe2(quit_, O_CLOEXEC) != 0) return;
        g_signalPipe.store(signals_[1]);
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        // Reads and writes of the port go on where the signal found them.
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            ::sigaction(kSignals[i], &action, &previous_[i]);
            // A signal ignored by whoever started us (nohup, a background job)
            // stays ignored: closing that terminal must not stop the upgrade.
            if (previous_[i].sa_handler == SIG_IGN)
                ::sigaction(kSignals[i], &previous_[i], nullptr);
        }
        // A reader of our output that went away must not end an upgrade half-way.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &previousPipe_);
        installed_ = true;
        thread_ = std::thread([this] { Run(); });
    }

    ~Platform() {
        if (installed_) {
            for (std::size_t i = 0; i < kSignals.size(); ++i) {
                ::sigaction(kSignals[i], &previous_[i], nullptr);
            }
            ::sigaction(SIGPIPE, &previousPipe_, nullptr);
            g_signalPipe.store(-1);
            const unsigned char byte = 0;
            [[maybe_unused]] const ssize_t n = ::write(quit_[1], &byte, 1);
            thread_.join();
        }
        for (const int fd : {signals_[0], signals_[1], quit_[0], quit_[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }

    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

private:
    void Run() {
        for (;;) {
            std::array<pollfd, 2> fds{{{signals_[0], POLLIN, 0}, {quit_[0], POLLIN, 0}}};
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            unsigned char byte = 0;
            while (::read(signals_[0], &byte, 1) == 1) watch_.Deliver();
        }
    }

    InterruptWatch& watch_;
    int signals_[2] = {-1, -1};
    int quit_[2] = {-1, -1};
    std::array<struct sigaction, kSignals.size()> previous_{};
    struct sigaction previousPipe_ {};
    bool installed_ = false;
    std::thread thread_;
};

InterruptWatch::InterruptWatch(std::function<void(int)> onInterrupt)
    : onInterrupt_(std::move(onInterrupt)), platform_(std::make_unique<Platform>(*this)) {}

InterruptWatch::~InterruptWatch() {
    Finished();
    platform_.reset();
}

}  // namespace halvane::cli
