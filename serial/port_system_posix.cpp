// The POSIX port system: termios devices, opened exclusively and under a UUCP lock
// file, judged for the port list without being opened, with total time limits
// on reads and writes measured against a deadline.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "serial/port_names.h"
#include "serial/port_system.h"
#include "serial/uucp_lock_posix.h"

namespace halvane {
namespace {

using Clock = std::chrono::steady_clock;

// Before CommSetTimeout the driver's own limits apply; ours are one second.
constexpr std::int32_t kDefaultTimeoutMs = 1000;

// Who a live lock file names, in words a technician can act on: the process
// and its program, or that another Halvane is using the port. The program's
// name is the process's own choice, so control characters are not shown.
std::string LockHolderText(pid_t holder) {
    if (holder <= 0) return "locked";
    const std::string pid = std::to_string(holder);
    std::string program;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::getline(comm, program);
    // Any process names itself: only printable ASCII is shown, so that no
    // control sequence (C0, DEL, C1 raw or in UTF-8) reaches a terminal.
    for (char& c : program) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F) c = '?';
    }
    if (program == "halvane" || program == "halvane-cli")
        return "in use by another Halvane (process " + pid + ")";
    if (program.empty()) return "locked by process " + pid;
    return "locked by process " + pid + " (" + program + ")";
}

class PosixPorts final : public PortSystem {
public:
    PortOpenResult Open(const std::string& path) override {
        std::string device;
        std::string reason;
        if (const PortOpenError error = Locate(path, device, reason);
            error != PortOpenError::None) {
            return {.error = error, .reason = reason};
        }
        // A lock file of another program keeps us off the line before it is touched.
        DeviceLock lock;
        pid_t holder = 0;
        if (lock.Take(device, holder) == DeviceLock::Result::Held) {
            return {.error = PortOpenError::InUse,
                    .reason = LockHolderText(holder) + " (" + LockFilePath(device) + ")"};
        }
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            return {.error = ErrorOf(e), .reason = std::strerror(e) + (" (" + device + ")")};
        }
        // Root passes another program's exclusive mark; we keep out all the same.
        int marked = 0;
        if (::ioctl(fd, TIOCGEXCL, &marked) == 0 && marked != 0) {
            ::close(fd);
            return {.error = PortOpenError::InUse, .reason = "held exclusively (" + device + ")"};
        }
        // TIOCEXCL keeps other users out; root ignores it, so a lock as well.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK) {
                return {.error = PortOpenError::InUse,
                        .reason = "locked by another program (" + device + ")"};
            }
            return {.error = PortOpenError::Other, .reason = std::strerror(e)};
        }
        struct stat st {};
        if (!::isatty(fd) || ::fstat(fd, &st) != 0) {
            ::close(fd);
            return {.error = PortOpenError::Other, .reason = device + " is not a serial device"};
        }
        OpenPort port;
        port.device = st.st_rdev;
        port.marked = ::ioctl(fd, TIOCEXCL) == 0;
        port.lock = std::move(lock);
        std::lock_guard guard(mutex_);
        open_[fd] = std::move(port);
        return {.handle = fd};
    }

    // The names in the port folder, or else in the user's folder and the
    // devices of the built-in table: a few folder reads instead of a look at
    // each of the 256 names.
    std::vector<int> PortNumbers() override {
        std::vector<bool> there(257, false);
        bool whole = true;
        if (const char* dir = std::getenv("HALVANE_PORT_DIR"); dir != nullptr) {
            whole = MarkNames(dir, "COM", 0, 1, 256, there);
        } else {
            // COM1-32 are ttyS0-31, COM33-64 ttyUSB0-31, COM65-96 ttyACM0-31.
            whole = MarkNames(UserPortFolder(), "COM", 0, 1, 256, there) &&
                    MarkNames("/dev", "ttyS", 1, 0, 31, there) &&
                    MarkNames("/dev", "ttyUSB", 33, 0, 31, there) &&
                    MarkNames("/dev", "ttyACM", 65, 0, 31, there);
        }
        // A folder that cannot be read: every name is judged on its own.
        if (!whole) return PortSystem::PortNumbers();
        std::vector<int> numbers;
        for (int n = 1; n <= 256; ++n) {
            if (there[static_cast<std::size_t>(n)]) numbers.push_back(n);
        }
        return numbers;
    }

    PortOpenError Judge(const std::string& path) override {
        // Most of the 256 names lead nowhere: one stat says so, before every link
        // on the way is resolved.
        struct stat st {};
        const std::optional<std::string> entry = ResolvePortName(NameOf(path));
        if (!entry) return PortOpenError::NotFound;
        if (::stat(entry->c_str(), &st) != 0) return ErrorOf(errno);
        if (!S_ISCHR(st.st_mode)) return PortOpenError::Other;
        const std::string device = DevicePathOf(*entry, st);
        if (device.empty()) return ErrorOf(errno);
        if (::faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
            return ErrorOf(errno);
        }
        if (DeviceLockHolder(device) != 0) return PortOpenError::InUse;
        // Our own port, also when the lock folder let us make no lock file.
        std::lock_guard guard(mutex_);
        for (const auto& [fd, port] : open_) {
            if (port.device == st.st_rdev) return PortOpenError::InUse;
        }
        return PortOpenError::None;
    }

    bool Configure(CommHandle handle) override {
        const int fd = static_cast<int>(handle);
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0) return false;
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
        tio.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        tio.c_cc[VSTART] = 0x11;
        tio.c_cc[VSTOP] = 0x13;
        if (::tcsetattr(fd, TCSANOW, &tio) != 0) return false;
        // DTR held off; a device without modem lines (a pseudo-terminal) refuses
        // this, which is no fault.
        int dtr = TIOCM_DTR;
        ::ioctl(fd, TIOCMBIC, &dtr);
        return true;
    }

    bool SetTimeouts(CommHandle handle, std::int32_t milliseconds) override {
        const int fd = static_cast<int>(handle);
        if (::fcntl(fd, F_GETFD) < 0) return false;
        std::lock_guard guard(mutex_);
        if (auto it = open_.find(fd); it != open_.end()) it->second.timeoutMs = milliseconds;
        return true;
    }

    bool Read(CommHandle handle, std::uint8_t* buffer, std::int32_t wanted,
              std::int32_t& read) override {
        const int fd = static_cast<int>(handle);
        const Clock::time_point deadline = DeadlineFor(fd);
        read = 0;
        while (read < wanted) {
            const ssize_t n = ::read(fd, buffer + read, static_cast<std::size_t>(wanted - read));
            if (n > 0) {
                read += static_cast<std::int32_t>(n);
                continue;
            }
            // A raw terminal answers 0 when nothing is waiting; anything but a retry
            // is a line that has gone (hang-up, device removed).
            if (n < 0 && errno != EAGAIN && errno != EINTR) return Failed(fd, errno, read > 0);
            const int left = MillisecondsLeft(deadline);
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, left) < 0 && errno != EINTR) return read > 0;
            // A hung-up terminal polls as readable and reads as empty.
            if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Hung(fd, p, read > 0);
        }
        return true;
    }

    bool Write(CommHandle handle, const std::uint8_t* bytes, std::int32_t count,
               std::int32_t& written, const WriteWaiting& waiting) override {
        const int fd = static_cast<int>(handle);
        const Clock::time_point deadline = DeadlineFor(fd);
        Clock::time_point told = Clock::now();
        const auto tell = [&] {
            if (!waiting || Clock::now() - told < std::chrono::milliseconds(kWriteWaitingMs))
                return;
            told = Clock::now();
            waiting();
        };
        written = 0;
        while (written < count) {
            const ssize_t n =
                ::write(fd, bytes + written, static_cast<std::size_t>(count - written));
            if (n > 0) {
                written += static_cast<std::int32_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return Failed(fd, errno, false);
            const int left = MillisecondsLeft(deadline);
            if (left <= 0) break;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, std::min(left, kWriteWaitingMs)) < 0 && errno != EINTR) return false;
            if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Hung(fd, p, false);
            tell();
        }
        // The bytes count as written once the line has carried them: wait while the
        // limit allows. What is still queued then is not written. A queue that
        // cannot be read counts as empty, unless the device has gone.
        if (written < count) return true;
        for (;;) {
            int queued = 0;
            if (::ioctl(fd, TIOCOUTQ, &queued) != 0) {
                Failed(fd, errno, false);
                return !Gone(handle);
            }
            if (queued <= 0) return true;
            if (MillisecondsLeft(deadline) <= 0) {
                written = std::max(0, count - queued);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            tell();
        }
    }

    bool OutQueue(CommHandle handle, std::int32_t& queued) override {
        const int fd = static_cast<int>(handle);
        int n = 0;
        if (::ioctl(fd, TIOCOUTQ, &n) != 0) return Failed(fd, errno, false);
        queued = n;
        return true;
    }

    bool RxCount(CommHandle handle, std::int32_t& count) override {
        const int fd = static_cast<int>(handle);
        int n = 0;
        if (::ioctl(fd, FIONREAD, &n) != 0) return Failed(fd, errno, false);
        if (n == 0) {
            // Like ClearCommError on a removed device: a line that has hung up fails.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                return Hung(fd, p, false);
            }
        }
        count = n;
        return true;
    }

    bool Gone(CommHandle handle) override {
        const int fd = static_cast<int>(handle);
        {
            std::lock_guard guard(mutex_);
            if (auto it = open_.find(fd); it != open_.end() && it->second.gone) return true;
        }
        // A hang-up stays on the descriptor: asked for no event, poll still reports it.
        pollfd p{fd, 0, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) {
            MarkGone(fd);
            return true;
        }
        return false;
    }

    void Purge(CommHandle handle) override {
        const int fd = static_cast<int>(handle);
        ::tcflush(fd, TCIFLUSH);
        // Only output that is still queued is dropped: on a pseudo-terminal the
        // output flush empties the other side's input instead, which would lose
        // the last bytes written (a cancel record) before the peer has read them.
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued > 0) ::tcflush(fd, TCOFLUSH);
    }

    bool Close(CommHandle handle) override {
        const int fd = static_cast<int>(handle);
        OpenPort port;
        {
            std::lock_guard guard(mutex_);
            if (auto it = open_.find(fd); it != open_.end()) {
                port = std::move(it->second);
                open_.erase(it);
            }
        }
        // Only the exclusive mark we set ourselves is ours to clear.
        if (port.marked) ::ioctl(fd, TIOCNXCL);
        return ::close(fd) == 0;
    }

    void Sleep(int milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

private:
    void MarkGone(int fd) {
        std::lock_guard guard(mutex_);
        if (auto it = open_.find(fd); it != open_.end()) it->second.gone = true;
    }

    // A call failed with `e`: a vanished device (hung up, unplugged) is
    // remembered. Returns `result`.
    bool Failed(int fd, int e, bool result) {
        if (e == EIO || e == ENXIO || e == ENODEV) MarkGone(fd);
        return result;
    }

    bool Hung(int fd, const pollfd& p, bool result) {
        if ((p.revents & (POLLHUP | POLLERR)) != 0) MarkGone(fd);
        return result;
    }

    Clock::time_point DeadlineFor(int fd) {
        std::int32_t ms = kDefaultTimeoutMs;
        {
            std::lock_guard guard(mutex_);
            if (auto it = open_.find(fd); it != open_.end()) ms = it->second.timeoutMs;
        }
        return Clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
    }

    static int MillisecondsLeft(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
    }

    struct OpenPort {
        std::int32_t timeoutMs = kDefaultTimeoutMs;
        dev_t device = 0;
        bool marked = false;  // we set the exclusive mark
        bool gone = false;    // the device has hung up or been removed
        DeviceLock lock;
    };

    // The device behind \\.\NAME, its links resolved, as the lock file names it.
    // Marks n + k for each entry PREFIXk of `dir`, k from `lowest` to `highest`
    // written without leading zeros. False when the folder is there but cannot be
    // read.
    static bool MarkNames(const std::string& dir, const std::string& prefix, int n, int lowest,
                          int highest, std::vector<bool>& there) {
        DIR* folder = ::opendir(dir.c_str());
        if (folder == nullptr) return errno == ENOENT || errno == ENOTDIR;
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            const std::string digits = name.starts_with(prefix) ? name.substr(prefix.size()) : "";
            if (digits.empty() || digits.size() > 3 ||
                digits.find_first_not_of("0123456789") != std::string::npos ||
                (digits[0] == '0' && digits.size() > 1)) {
                continue;
            }
            const int k = std::stoi(digits);
            if (k >= lowest && k <= highest) there[static_cast<std::size_t>(n + k)] = true;
        }
        ::closedir(folder);
        return true;
    }

    // The device an entry leads to, found by following the links of its last
    // part by name (a few calls where resolving every folder on the way takes
    // many) and checked against `st`, the device stat found there; resolved
    // whole when the two disagree. Empty, with errno set, when it cannot be.
    static std::string DevicePathOf(const std::string& entry, const struct stat& st) {
        std::string path = entry;
        for (int hop = 0; hop < 40; ++hop) {
            char target[PATH_MAX];
            const ssize_t len = ::readlink(path.c_str(), target, sizeof target - 1);
            if (len <= 0) break;
            std::string next(target, static_cast<std::size_t>(len));
            if (!next.starts_with('/')) {
                next = std::filesystem::path(path).parent_path().string() + "/" + next;
            }
            path = std::filesystem::path(next).lexically_normal().string();
        }
        struct stat found {};
        if (::lstat(path.c_str(), &found) == 0 && S_ISCHR(found.st_mode) &&
            found.st_rdev == st.st_rdev) {
            return path;
        }
        char real[PATH_MAX];
        return ::realpath(entry.c_str(), real) != nullptr ? std::string(real) : std::string();
    }

    // COM3 of \\.\COM3.
    static std::string NameOf(const std::string& path) {
        const std::string prefix = "\\\\.\\";
        return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
    }

    static PortOpenError Locate(const std::string& path, std::string& device, std::string& reason) {
        const std::string name = NameOf(path);
        const std::optional<std::string> entry = ResolvePortName(name);
        if (!entry) {
            reason = "no device is known for " + name;
            return PortOpenError::NotFound;
        }
        char real[PATH_MAX];
        if (::realpath(entry->c_str(), real) == nullptr) {
            const int e = errno;
            reason = std::strerror(e) + (" (" + *entry + ")");
            return ErrorOf(e);
        }
        device = real;
        return PortOpenError::None;
    }

    static PortOpenError ErrorOf(int e) {
        switch (e) {
            case EBUSY:
                return PortOpenError::InUse;
            case EACCES:
            case EPERM:
                return PortOpenError::Permission;
            case ENOENT:
            case ENOTDIR:
            case ENXIO:
            case ENODEV:
            case ELOOP:
                return PortOpenError::NotFound;
            default:
                return PortOpenError::Other;
        }
    }

    std::mutex mutex_;
    std::unordered_map<int, OpenPort> open_;
};

}  // namespace

PortSystem& DefaultPortSystem() {
    static PosixPorts ports;
    return ports;
}

}  // namespace halvane
