/*
 * Plays a serial line with a pseudo-terminal. The constructor opens the pair and makes the master
 * non-blocking; Send and Receive depend on that, trying first and waiting in poll when nothing
 * moves. TempPortDir's links can offer the device path under another name. After HangUp the master
 * is gone, so neither call can work any more.
 */
#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace halvane::test {

void TempPortDir::Link(const std::string& name, const std::string& target) const {
    std::filesystem::create_symlink(target, std::filesystem::path(Path()) / name);
}

void TempPortDir::Unlink(const std::string& name) const {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(Path()) / name, ec);
}

Pty::Pty() {
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    // Raw mode, or the terminal would echo what the test sends, translate line ends and hold input
    // back until a newline.
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    device_ = ::ttyname(slave);
    keep_ = slave;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
    if (keep_ >= 0) ::close(keep_);
    if (master_ >= 0) ::close(master_);
}

void Pty::Send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EINTR) {
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            throw std::runtime_error("write to pseudo-terminal failed");
        }
    }
}

std::string Pty::Receive(std::size_t atLeast, int ms) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            // One read may bring more than asked for, so the result can be longer than atLeast.
            // With atLeast 0 the first bytes, or the deadline, end the wait.
            if (got.size() >= atLeast) return got;
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return got;
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
}

void Pty::HangUp() {
    if (keep_ >= 0) ::close(keep_);
    // Set to -1 so that the destructor does not close a number the system may have handed out
    // again.
    keep_ = -1;
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

}  // namespace halvane::test
