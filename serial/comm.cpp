#include "serial/comm.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>

#include "serial/port_system.h"

namespace halvane {
namespace {

// The handles this module has opened and not yet closed. Each port answers for
// itself: closing one never makes another port's reads fail, so instruments on
// several threads do not disturb each other.
class OpenPorts {
public:
    void Add(CommHandle handle) {
        std::lock_guard lock(mutex_);
        handles_.push_back(handle);
    }
    void Remove(CommHandle handle) {
        std::lock_guard lock(mutex_);
        const auto it = std::find(handles_.begin(), handles_.end(), handle);
        if (it != handles_.end()) handles_.erase(it);
    }
    bool Holds(CommHandle handle) const {
        std::lock_guard lock(mutex_);
        return std::find(handles_.begin(), handles_.end(), handle) != handles_.end();
    }
    bool Any() const {
        std::lock_guard lock(mutex_);
        return !handles_.empty();
    }

private:
    mutable std::mutex mutex_;
    std::vector<CommHandle> handles_;
};

OpenPorts& OpenedPorts() {
    static OpenPorts ports;
    return ports;
}

// The last status is kept per thread: each instrument's thread reads back what
// its own operation set, and a port-list refresh on another thread never
// overwrites it.
thread_local int t_lastStatus = COMM_OK;

// The number after the first three characters, read like _wtoi: leading blanks
// and a sign accepted, stops at the first non-digit, 0 without digits.
long PortNumberOf(const std::string& name) {
    if (name.size() <= 3) return 0;
    std::size_t i = 3;
    while (i < name.size() && std::isspace(static_cast<unsigned char>(name[i]))) ++i;
    bool negative = false;
    if (i < name.size() && (name[i] == '+' || name[i] == '-')) negative = name[i++] == '-';
    long value = 0;
    for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i) {
        value = std::min<long>(value * 10 + (name[i] - '0'), INT_MAX);
    }
    return negative ? -value : value;
}

int CheckOpenHandle(CommHandle handle) {
    if (!OpenedPorts().Any()) {
        t_lastStatus = COMM_NOT_OPEN;
        return 1;
    }
    if (handle == INVALID_COMM_HANDLE) {
        t_lastStatus = COMM_BAD_PORT;
        return 1;
    }
    if (!OpenedPorts().Holds(handle)) {
        t_lastStatus = COMM_NOT_OPEN;
        return 1;
    }
    return 0;
}

// A failure on a device that has gone says so, whatever the call was.
int FailureStatus(CommHandle handle, int otherwise) {
    return CurrentPortSystem().Gone(handle) ? COMM_LINE_GONE : otherwise;
}

// A count that could not be read because the line is gone ends a wait.
bool CountLost(CommHandle handle, std::int32_t& count) {
    return CommGetRxCount(handle, count) != 0 && t_lastStatus == COMM_LINE_GONE;
}

}  // namespace

PortOpenResult CommOpen(std::string name) {
    const long number = PortNumberOf(name);
    if (number < 1 || number > 256) {
        t_lastStatus = COMM_BAD_PORT;
        return {.error = PortOpenError::NotFound};
    }
    PortSystem& system = CurrentPortSystem();
    PortOpenResult opened = system.Open("\\\\.\\" + name);
    if (!opened.Opened()) {
        if (opened.error == PortOpenError::None) opened.error = PortOpenError::Other;
        t_lastStatus = opened.error == PortOpenError::InUse ? COMM_IN_USE : COMM_OPEN_FAILED;
        return opened;
    }
    if (!system.Configure(opened.handle)) {
        // A port we cannot configure is of no use: give it back at once.
        system.Close(opened.handle);
        t_lastStatus = COMM_OPEN_FAILED;
        return {.error = PortOpenError::Other,
                .reason = "the port's line settings could not be applied"};
    }
    opened.error = PortOpenError::None;
    opened.reason.clear();
    OpenedPorts().Add(opened.handle);
    t_lastStatus = COMM_OK;
    return opened;
}

int CommClose(CommHandle handle) {
    if (!OpenedPorts().Any()) {
        t_lastStatus = COMM_NOT_OPEN;
        return 1;
    }
    if (handle == INVALID_COMM_HANDLE) return 0;
    // A handle closed before (or never opened here) is left alone: its number may
    // already belong to another port.
    if (!OpenedPorts().Holds(handle)) {
        t_lastStatus = COMM_NOT_OPEN;
        return 1;
    }
    PortSystem& system = CurrentPortSystem();
    system.Purge(handle);
    // Forgotten even when the close failed: the number is given up either way,
    // and closing it again could close another port that now holds it.
    const bool closed = system.Close(handle);
    OpenedPorts().Remove(handle);
    if (!closed) return 1;
    t_lastStatus = COMM_OK;
    return 0;
}

int CommRead(CommHandle handle, std::uint8_t* buffer, std::int32_t wanted, std::int32_t& read) {
    if (CheckOpenHandle(handle) != 0) return 1;
    std::int32_t got = 0;
    if (!CurrentPortSystem().Read(handle, buffer, wanted, got)) {
        t_lastStatus = FailureStatus(handle, COMM_READ_FAILED);
        return 1;
    }
    read = got;
    t_lastStatus = got == 0 ? COMM_NO_DATA : COMM_OK;
    return 0;
}

int CommWrite(CommHandle handle, const std::uint8_t* bytes, std::int32_t count,
              const WriteWaiting& waiting) {
    if (CheckOpenHandle(handle) != 0) return 1;
    PortSystem& system = CurrentPortSystem();
    std::int32_t written = 0;
    // Bytes still queued when the write returns did not leave within its limit
    // (CTS held, an adapter that stopped): the write has failed.
    if (!system.Write(handle, bytes, count, written, waiting) || written < count) {
        t_lastStatus = FailureStatus(handle, COMM_WRITE_FAILED);
        return 1;
    }
    t_lastStatus = COMM_OK;
    return 0;
}

int CommSetTimeout(CommHandle handle, std::int32_t milliseconds) {
    if (!OpenedPorts().Any()) {
        t_lastStatus = COMM_NOT_OPEN;
        return 1;
    }
    if (handle == INVALID_COMM_HANDLE) return 1;
    if (!OpenedPorts().Holds(handle)) {
        t_lastStatus = COMM_NOT_OPEN;
        return 1;
    }
    errno = 0;
    if (!CurrentPortSystem().SetTimeouts(handle, milliseconds)) {
        // Like GetLastError after a failed SetCommTimeouts: the system's own code.
        t_lastStatus = errno != 0 ? errno : COMM_OPEN_FAILED;
        return 1;
    }
    t_lastStatus = COMM_OK;
    return 0;
}

int CommGetRxCount(CommHandle handle, std::int32_t& count) {
    std::int32_t n = 0;
    if (!CurrentPortSystem().RxCount(handle, n)) {
        t_lastStatus = FailureStatus(handle, COMM_READ_FAILED);
        return 1;
    }
    count = n;
    t_lastStatus = COMM_OK;
    return 0;
}

int CommGetTxCount(CommHandle handle, std::int32_t& count) {
    std::int32_t n = 0;
    if (!CurrentPortSystem().OutQueue(handle, n)) {
        t_lastStatus = FailureStatus(handle, COMM_WRITE_FAILED);
        return 1;
    }
    count = n;
    t_lastStatus = COMM_OK;
    return 0;
}

int CommGetStatus() {
    return t_lastStatus;
}

std::int64_t CommClockMs() {
    return CurrentPortSystem().Milliseconds();
}

int CommIsOpen() {
    return OpenedPorts().Any() ? 1 : 0;
}

PortListing CommEnumPorts(PortSlot* slots, int capacity) {
    PortListing listing;
    PortSystem& system = CurrentPortSystem();
    for (const int n : system.PortNumbers()) {
        if (n < 1 || n > 256) continue;
        const std::string name = "COM" + std::to_string(n);
        const PortOpenError error = system.Judge("\\\\.\\" + name);
        if (error == PortOpenError::Permission) listing.denied.push_back(name);
        if (error != PortOpenError::None) continue;
        if (listing.found >= capacity) break;
        std::snprintf(slots[listing.found].data(), slots[listing.found].size(), "%d", n);
        ++listing.found;
    }
    t_lastStatus = COMM_OK;
    return listing;
}

PortOpenError CommJudgePort(const std::string& name) {
    return CurrentPortSystem().Judge("\\\\.\\" + name);
}

int CommWaitRx(CommHandle handle, std::int32_t& count, int step, int limit) {
    PortSystem& system = CurrentPortSystem();
    long elapsed = 0;
    std::int32_t n = 0;
    for (;;) {
        const int r = CommGetRxCount(handle, n);
        if (r == 1 || elapsed >= limit) {
            count = n;
            return 1;
        }
        if (n != 0) break;
        system.Sleep(step);
        elapsed += step;
    }
    count = n;
    return 0;
}

int CommReadTimed(CommHandle handle, std::uint8_t* buffer, std::int32_t largest, std::int32_t& read,
                  int step, int limit) {
    PortSystem& system = CurrentPortSystem();
    long elapsed = 0;
    std::int32_t n = 0;
    for (;;) {
        system.Sleep(step);
        if (CountLost(handle, n)) return 1;
        if (n > 0) break;
        elapsed += step;
        if (elapsed >= limit) return 2;
    }
    n = std::min(n, largest);
    const int r = CommRead(handle, buffer, n, read);
    if (r == 0 && CommGetStatus() == COMM_NO_DATA) return 2;
    return r;
}

int CommReadReply(CommHandle handle, std::uint8_t* buffer, std::int32_t largest, std::int32_t& read,
                  const ReplyWait& wait, const ReplyComplete& complete) {
    // The rest of a reply is looked for this often, whatever the first wait's step.
    constexpr int kGatherStep = 10;
    PortSystem& system = CurrentPortSystem();
    long elapsed = 0;
    std::int32_t n = 0;
    const auto stopped = [&wait] { return wait.stop != nullptr && wait.stop->load(); };
    for (;;) {
        if (stopped()) return 2;
        if (wait.pollFirst) {
            if (CommGetRxCount(handle, n) == 1) return 1;
            if (elapsed >= wait.limit) return 2;
            if (n > 0) break;
            system.Sleep(wait.step);
            elapsed += wait.step;
        } else {
            system.Sleep(wait.step);
            elapsed += wait.step;
            if (CountLost(handle, n)) return 1;
            if (n > 0) break;
            if (elapsed >= wait.limit) return 2;
        }
    }
    read = 0;
    long quiet = 0;
    for (;;) {
        if (n > 0) {
            std::int32_t got = 0;
            if (CommRead(handle, buffer + read, std::min(n, largest - read), got) == 1) return 1;
            read += got;
            if (got > 0) quiet = 0;
        }
        if (read >= largest || (read > 0 && complete(buffer, read)) || quiet >= kReplyQuietMs ||
            elapsed >= wait.limit || stopped()) {
            break;
        }
        system.Sleep(kGatherStep);
        elapsed += kGatherStep;
        quiet += kGatherStep;
        n = 0;
        // Part of a reply from a line that has gone is no reply.
        if (CountLost(handle, n)) return 1;
    }
    return read > 0 ? 0 : 2;
}

int CommWaitTxEmpty(CommHandle handle, int step, int limit, const std::atomic<bool>* stop) {
    PortSystem& system = CurrentPortSystem();
    long elapsed = 0;
    for (;;) {
        std::int32_t queued = 0;
        if (CommGetTxCount(handle, queued) != 0) {
            if (t_lastStatus == COMM_LINE_GONE) return 1;
            // A system that keeps no count has nothing queued that we could wait for.
            queued = 0;
        }
        if (queued == 0) {
            t_lastStatus = COMM_OK;
            return 0;
        }
        if (elapsed >= limit || (stop != nullptr && stop->load())) {
            t_lastStatus = COMM_WRITE_FAILED;
            return 1;
        }
        system.Sleep(step);
        elapsed += step;
    }
}

}  // namespace halvane
