#include "serial/uucp_lock_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace halvane {
namespace {

// A lock that changes under us this often is taken.
constexpr int kTries = 3;

enum class State { Absent, Live, Stale };

struct Found {
    State state = State::Absent;
    pid_t pid = 0;  // -1: a lock file that names no process
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The PID of a lock file: blank-padded decimal text (ten characters and a line end
// by convention), or the old four-byte binary form. 0 when it is neither.
pid_t ParsePid(const char* bytes, std::size_t n) {
    std::size_t i = 0;
    while (i < n && IsBlank(bytes[i])) ++i;
    long value = 0;
    std::size_t digits = 0;
    for (; i < n && bytes[i] >= '0' && bytes[i] <= '9' && digits < 10; ++i, ++digits) {
        value = value * 10 + (bytes[i] - '0');
    }
    while (i < n && IsBlank(bytes[i])) ++i;
    if (digits > 0 && i == n && value > 0 && value <= INT_MAX) return static_cast<pid_t>(value);
    if (n == sizeof(int)) {
        int binary = 0;
        std::memcpy(&binary, bytes, sizeof binary);
        if (binary > 0) return binary;
    }
    return 0;
}

Found Inspect(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Present but not ours to read (or a link someone put there): taken.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return {};
        return {State::Live, -1};
    }
    struct stat st {};
    char bytes[64];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    // Empty while its maker writes it, or of a form we do not know: taken.
    const pid_t pid = n > 0 ? ParsePid(bytes, static_cast<std::size_t>(n)) : 0;
    if (pid <= 0) return {State::Live, -1};
    if (::kill(pid, 0) == 0 || errno != ESRCH) return {State::Live, pid};
    return {State::Stale, pid};
}

}  // namespace

std::string LockFolder() {
    if (const char* dir = std::getenv("HALVANE_LOCK_DIR"); dir != nullptr && dir[0] != '\0') {
        return dir;
    }
    if (const char* dir = std::getenv("HALVANE_PORT_DIR"); dir != nullptr && dir[0] != '\0') {
        return dir;
    }
    return "/run/lock";
}

std::string LockFilePath(const std::string& device) {
    const std::size_t slash = device.find_last_of('/');
    return LockFolder() + "/LCK.." +
           (slash == std::string::npos ? device : device.substr(slash + 1));
}

DeviceLock::~DeviceLock() {
    Release();
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
    if (this != &other) {
        Release();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

DeviceLock::Result DeviceLock::Take(const std::string& device, pid_t& holder) {
    Release();
    holder = 0;
    const std::string path = LockFilePath(device);
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const Found found = Inspect(path);
        if (found.state == State::Live) {
            holder = found.pid;
            return Result::Held;
        }
        // A stale lock we may not remove is ignored.
        if (found.state == State::Stale && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return Result::NotTaken;
        }
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;  // another program was quicker: look again
            return Result::NotTaken;
        }
        // Others must read the PID, whatever our umask.
        ::fchmod(fd, 0644);
        char text[16];
        const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
        const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
        if (::close(fd) != 0 || !written) {
            ::unlink(path.c_str());
            return Result::NotTaken;
        }
        path_ = path;
        return Result::Taken;
    }
    holder = -1;
    return Result::Held;
}

void DeviceLock::Release() {
    if (path_.empty()) return;
    if (Inspect(path_).pid == ::getpid()) ::unlink(path_.c_str());
    path_.clear();
}

pid_t DeviceLockHolder(const std::string& device) {
    const Found found = Inspect(LockFilePath(device));
    return found.state == State::Live ? found.pid : 0;
}

}  // namespace halvane
