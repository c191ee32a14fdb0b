// A serial device in memory whose clock moves only when the code under test
// sleeps or waits in a read or write: timing rules are exact and take no time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/port_system.h"

namespace halvane::test {

class FakePortSystem final : public PortSystem {
public:
    struct Sent {
        long long at;  // fake milliseconds when the write began
        std::string bytes;
    };

    // Ports that open; every other name fails as not found. Judge tells the same
    // without opening.
    void AddPort(const std::string& name);
    void SetOpenError(const std::string& name, PortOpenError error, std::string reason = {});

    // Bytes that join the receive queue at a fake time, absolute or from now.
    void ArriveAt(long long at, std::string bytes);
    void ArriveAfter(long long delay, std::string bytes);

    // Called after every accepted write with its bytes: the instrument's side.
    std::function<void(FakePortSystem&, std::string_view)> onWrite;
    // Called before every write with its bytes, e.g. to pull the adapter then.
    std::function<void(FakePortSystem&, std::string_view)> beforeWrite;

    // Faults.
    bool failConfigure = false;
    bool failRxCount = false;
    bool failRead = false;
    bool failWrite = false;
    bool failClose = false;
    // Bytes the line accepts from now on; a write beyond them stalls until its limit.
    std::optional<long long> writeCapacity;
    // CTS held: writes are accepted into the out-queue but never leave it, so
    // each one waits out its limit and reaches no instrument.
    bool lineHeld = false;
    // A slow line: each byte written takes this many fake ms to leave the
    // out-queue. A write waits while its bytes leave, up to its limit, as the
    // platforms' writes do; the instrument sees them once the write returns.
    int msPerByte = 0;
    // The device is gone (unplugged, hung up) from this fake time on: reads,
    // writes and counts fail, and Gone says why.
    std::optional<long long> goneAt;

    long long Now() const;
    std::vector<Sent> Writes() const;
    std::string AllSent() const;   // every byte written, in order
    std::string Unread() const;    // bytes arrived or scheduled, not yet read
    std::int32_t Queued() const;   // bytes written that have not left
    long long LineFreeAt() const;  // when the slow line's out-queue is empty
    std::vector<int> Sleeps() const;
    std::vector<long long> RxPolls() const;  // fake times of the receive-count polls
    std::int32_t TimeoutMs() const;
    int Opens() const;
    int Closes() const;
    int Purges() const;

    PortOpenResult Open(const std::string& path) override;
    PortOpenError Judge(const std::string& path) override;
    bool Configure(CommHandle handle) override;
    bool SetTimeouts(CommHandle handle, std::int32_t milliseconds) override;
    bool Read(CommHandle handle, std::uint8_t* buffer, std::int32_t wanted,
              std::int32_t& read) override;
    bool Write(CommHandle handle, const std::uint8_t* bytes, std::int32_t count,
               std::int32_t& written, const WriteWaiting& waiting) override;
    bool OutQueue(CommHandle handle, std::int32_t& queued) override;
    bool RxCount(CommHandle handle, std::int32_t& count) override;
    bool Gone(CommHandle handle) override;
    void Purge(CommHandle handle) override;
    bool Close(CommHandle handle) override;
    void Sleep(int milliseconds) override;
    std::int64_t Milliseconds() override { return Now(); }

    static constexpr CommHandle kHandle = 3;

private:
    std::size_t AvailableLocked(long long at) const;
    bool GoneLocked() const { return goneAt && now_ >= *goneAt; }
    std::int32_t QueuedLocked() const;

    mutable std::mutex mutex_;
    long long now_ = 0;
    std::map<std::string, std::pair<PortOpenError, std::string>> ports_;
    std::multimap<long long, std::string> incoming_;  // arrival time -> bytes
    std::vector<Sent> writes_;
    std::vector<int> sleeps_;
    std::vector<long long> polls_;
    std::int32_t timeoutMs_ = 1000;
    std::int32_t outQueued_ = 0;
    long long lineFreeAt_ = 0;  // the slow line has carried every byte by then
    bool open_ = false;         // one port at a time, like the serial module
    std::string openName_;
    int opens_ = 0;
    int closes_ = 0;
    int purges_ = 0;
};

}  // namespace halvane::test
