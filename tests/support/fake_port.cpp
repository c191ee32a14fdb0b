/*
 * Simulates a serial line on a clock, now_, that only Read, Write and Sleep move forward. Input
 * waits in incoming_ under its arrival time, and Read and RxCount see just the entries due by
 * now_; Write records what goes out in writes_ and models a held, capped or slow line. Open and
 * Judge know the names entered through AddPort or SetOpenError. One mutex guards the private
 * state: the helpers ending in Locked expect the caller to hold it, and the hooks run without it.
 */
#include "tests/support/fake_port.h"

#include <algorithm>
#include <cstring>

namespace halvane::test {

void FakePortSystem::AddPort(const std::string& name) {
    std::lock_guard lock(mutex_);
    ports_[name] = {PortOpenError::None, {}};
}

// Replaces the whole entry, so a later AddPort for the same name makes the port open again.
void FakePortSystem::SetOpenError(const std::string& name, PortOpenError error,
                                  std::string reason) {
    std::lock_guard lock(mutex_);
    ports_[name] = {error, std::move(reason)};
}

// A time at or before now makes the bytes readable at once. Batches with equal times keep the
// order in which they were added, as a multimap inserts after its equals.
void FakePortSystem::ArriveAt(long long at, std::string bytes) {
    std::lock_guard lock(mutex_);
    incoming_.emplace(at, std::move(bytes));
}

void FakePortSystem::ArriveAfter(long long delay, std::string bytes) {
    std::lock_guard lock(mutex_);
    // Adds the entry itself instead of calling ArriveAt, because mutex_ is not recursive and is
    // already held here.
    incoming_.emplace(now_ + delay, std::move(bytes));
}

long long FakePortSystem::Now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::vector<FakePortSystem::Sent> FakePortSystem::Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::string FakePortSystem::AllSent() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const Sent& s : writes_) all += s.bytes;
    return all;
}

std::string FakePortSystem::Unread() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& [at, bytes] : incoming_) all += bytes;
    return all;
}

std::int32_t FakePortSystem::Queued() const {
    std::lock_guard lock(mutex_);
    return QueuedLocked();
}

std::int32_t FakePortSystem::QueuedLocked() const {
    std::int32_t slow = 0;
    if (msPerByte > 0 && lineFreeAt_ > now_) {
        // Rounds up, so a byte partly sent still counts as queued: with 25 ms left at 10 ms per
        // byte, (25 + 9) / 10 gives 3.
        slow = static_cast<std::int32_t>((lineFreeAt_ - now_ + msPerByte - 1) / msPerByte);
    }
    return outQueued_ + slow;
}

long long FakePortSystem::LineFreeAt() const {
    std::lock_guard lock(mutex_);
    return std::max(lineFreeAt_, now_);
}

std::vector<int> FakePortSystem::Sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

std::vector<long long> FakePortSystem::RxPolls() const {
    std::lock_guard lock(mutex_);
    return polls_;
}

std::int32_t FakePortSystem::TimeoutMs() const {
    std::lock_guard lock(mutex_);
    return timeoutMs_;
}

int FakePortSystem::Opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

int FakePortSystem::Closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
}

int FakePortSystem::Purges() const {
    std::lock_guard lock(mutex_);
    return purges_;
}

PortOpenResult FakePortSystem::Open(const std::string& path) {
    std::lock_guard lock(mutex_);
    // The lookup leaves out the first four characters of the path. The min keeps substr from
    // throwing on a shorter path, which becomes an empty name and is not found.
    const std::string name = path.substr(std::min<std::size_t>(path.size(), 4));
    auto it = ports_.find(name);
    if (it == ports_.end()) return {.error = PortOpenError::NotFound};
    if (it->second.first != PortOpenError::None) {
        return {.error = it->second.first, .reason = it->second.second};
    }
    // Tested after the entry's own error, so a port set to fail reports that error even while
    // another is open.
    if (open_) return {.error = PortOpenError::InUse};
    open_ = true;
    openName_ = name;
    ++opens_;
    return {.handle = kHandle};
}

PortOpenError FakePortSystem::Judge(const std::string& path) {
    std::lock_guard lock(mutex_);
    const std::string name = path.substr(std::min<std::size_t>(path.size(), 4));
    auto it = ports_.find(name);
    if (it == ports_.end()) return PortOpenError::NotFound;
    if (it->second.first != PortOpenError::None) return it->second.first;
    // Narrower than Open: here only the open port itself is in use, while Open refuses any second
    // port.
    return open_ && name == openName_ ? PortOpenError::InUse : PortOpenError::None;
}

bool FakePortSystem::Configure(CommHandle) {
    return !failConfigure;
}

bool FakePortSystem::SetTimeouts(CommHandle, std::int32_t milliseconds) {
    std::lock_guard lock(mutex_);
    timeoutMs_ = milliseconds;
    return true;
}

std::size_t FakePortSystem::AvailableLocked(long long at) const {
    std::size_t n = 0;
    for (auto it = incoming_.begin(); it != incoming_.end() && it->first <= at; ++it) {
        n += it->second.size();
    }
    return n;
}

// Succeeds with fewer bytes than wanted when the limit passes. With a limit of 100 ms, 5 bytes
// wanted at time 0, 3 arriving at 40 and 2 at 70, the clock steps to 40, then 70, and all 5 are
// read; without the last 2 it ends at 100 with 3 read.
bool FakePortSystem::Read(CommHandle, std::uint8_t* buffer, std::int32_t wanted,
                          std::int32_t& read) {
    std::lock_guard lock(mutex_);
    if (failRead || GoneLocked()) return false;
    const long long deadline = now_ + std::max<std::int32_t>(timeoutMs_, 0);
    // Wait, in fake time, until enough bytes have arrived or the limit passes.
    std::size_t have = AvailableLocked(now_);
    for (auto it = incoming_.begin();
         have < static_cast<std::size_t>(wanted) && it != incoming_.end(); ++it) {
        // Entries already due are counted in `have`; only a later one may move the clock.
        if (it->first <= now_) continue;
        if (it->first > deadline) break;
        now_ = it->first;
        have = AvailableLocked(now_);
    }
    if (have < static_cast<std::size_t>(wanted)) now_ = std::max(now_, deadline);
    read = 0;
    while (read < wanted && !incoming_.empty() && incoming_.begin()->first <= now_) {
        auto node = incoming_.extract(incoming_.begin());
        std::string& bytes = node.mapped();
        const std::size_t take = std::min<std::size_t>(bytes.size(), wanted - read);
        std::memcpy(buffer + read, bytes.data(), take);
        read += static_cast<std::int32_t>(take);
        if (take < bytes.size()) {
            bytes.erase(0, take);
            // The rest of a batch keeps its arrival time and goes back to the front, ahead of
            // others with the same time, so the byte order holds.
            incoming_.insert(incoming_.begin(), std::move(node));
        }
    }
    return true;
}

// A true result does not mean that all went out: `written` tells how much left within the limit.
bool FakePortSystem::Write(CommHandle, const std::uint8_t* bytes, std::int32_t count,
                           std::int32_t& written, const WriteWaiting&) {
    // Runs before the lock is taken, so the hook can call this object's methods, and before the
    // fault check, so a goneAt it sets can fail this very write.
    if (beforeWrite) {
        beforeWrite(*this, std::string_view(reinterpret_cast<const char*>(bytes),
                                            static_cast<std::size_t>(std::max(count, 0))));
    }
    std::string sent;
    {
        std::lock_guard lock(mutex_);
        if (failWrite || GoneLocked()) return false;
        written = count;
        if (lineHeld) {
            // These bytes enter neither writes_ nor onWrite; they stay in the queue count until
            // Purge.
            outQueued_ += count;
            now_ += std::max<std::int32_t>(timeoutMs_, 0);
            written = 0;  // none of it has left
            return true;
        }
        if (writeCapacity) {
            // With room for 10 bytes and a count of 16, 10 go out, the room falls to 0 and the
            // clock runs through the whole limit.
            written = static_cast<std::int32_t>(std::min<long long>(count, *writeCapacity));
            *writeCapacity -= written;
            if (written < count) now_ += std::max<std::int32_t>(timeoutMs_, 0);
        }
        sent.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(written));
        writes_.push_back({now_, sent});
        if (msPerByte > 0) {
            // New bytes queue behind those still leaving. For 8 bytes at time 0 on an idle line,
            // 10 ms each and a limit of 50, the line is free at 80, the clock stops at 50, 3 bytes
            // are still queued and `written` is 5. The record in writes_ and the call to onWrite
            // still carry all 8.
            lineFreeAt_ = std::max(lineFreeAt_, now_) + static_cast<long long>(written) * msPerByte;
            now_ = std::min(lineFreeAt_, now_ + std::max<std::int32_t>(timeoutMs_, 0));
            // What has not left when the limit passed is not written.
            written = std::max(0, written - QueuedLocked());
        }
    }
    // Called unlocked and after the clock has moved, so a reply added with ArriveAfter is timed
    // from the end of the write.
    if (onWrite && !sent.empty()) onWrite(*this, sent);
    return true;
}

bool FakePortSystem::OutQueue(CommHandle, std::int32_t& queued) {
    std::lock_guard lock(mutex_);
    if (GoneLocked()) return false;
    queued = QueuedLocked();
    return true;
}

bool FakePortSystem::RxCount(CommHandle, std::int32_t& count) {
    std::lock_guard lock(mutex_);
    // Logged before the fault check, so failed polls are in the list too.
    polls_.push_back(now_);
    if (failRxCount || GoneLocked()) return false;
    count = static_cast<std::int32_t>(AvailableLocked(now_));
    return true;
}

bool FakePortSystem::Gone(CommHandle) {
    std::lock_guard lock(mutex_);
    return GoneLocked();
}

// Drops input due up to and including now; bytes scheduled for later still arrive. What writes_
// has recorded stays.
void FakePortSystem::Purge(CommHandle) {
    std::lock_guard lock(mutex_);
    ++purges_;
    outQueued_ = 0;
    lineFreeAt_ = now_;
    incoming_.erase(incoming_.begin(), incoming_.upper_bound(now_));
}

bool FakePortSystem::Close(CommHandle handle) {
    std::lock_guard lock(mutex_);
    if (handle != kHandle) return true;
    // The port stays open after a failed close, so the next Open reports it as in use.
    if (failClose) return false;
    open_ = false;
    ++closes_;
    return true;
}

void FakePortSystem::Sleep(int milliseconds) {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(milliseconds);
    now_ += milliseconds;
}

}  // namespace halvane::test
