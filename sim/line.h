// The simulated instrument's serial line: a pseudo-terminal offered under a COM
// name, bytes in both directions paced as a real line at the baud rate carries
// them, and the faults that act on the line itself (late, split and trickled
// replies, a backlog waiting before the host connects).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_posix.h"
#include "sim/event_log.h"
#include "sim/faults.h"
#include "sim/simulator.h"

namespace halvane::sim {

class Line {
public:
    using Clock = std::chrono::steady_clock;
    using Nanos = std::chrono::nanoseconds;
    // Takes a byte from the host and when it arrived; false once the
    // instrument wants no more.
    using ByteSink = std::function<bool(std::uint8_t, Clock::time_point)>;

    // Opens the terminal, makes the link and puts the backlog on the line.
    // Throws std::runtime_error as the Simulator does.
    Line(const Options& options, const Faults& faults, EventLog& log);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    const std::string& ComName() const { return comName_; }
    const std::string& DevicePath() const { return device_; }
    const std::string& LinkPath() const { return linkPath_; }
    Nanos ByteTime() const { return byteTime_; }
    bool IsOpen() const { return keep_.Valid(); }

    // Closes the line and removes the link, as when the instrument goes away.
    void Close();
    // Ends a Wait now, from any thread.
    void Wake();

    // ---- towards the host
    // Queues a reply from `at` on, late or split as the stage's faults say.
    void Reply(Stage stage, std::string_view text, Clock::time_point at);
    // When the line has carried everything queued so far.
    Clock::time_point Free() const { return txFree_; }
    bool Sending() const { return !tx_.empty(); }
    void Discard() { tx_.clear(); }
    // Writes what has fallen due by `now`, logging each reply as it goes out.
    void Flush(Clock::time_point now);

    // ---- from the host
    // Hands over every byte the line has carried by `now`, each with the time
    // it arrived.
    void Read(Clock::time_point now, const ByteSink& sink);
    // The host opens the port exclusively and locks it.
    bool HostHoldsPort();

    // The earlier of `next` and when the line next needs looking at.
    Clock::time_point NextDue(Clock::time_point now, Clock::time_point next) const;
    // Sleeps `wait` at most; bytes from the host or Wake end it early.
    void Wait(Nanos wait);

private:
    struct Packet {
        Clock::time_point due;  // when the line has carried all of its bytes
        std::string bytes;
        std::optional<Json> event;  // logged when the packet goes out
    };

    void Open();
    void Link();
    void PutBacklog();
    void Schedule(Clock::time_point from, std::string_view bytes, Json event);

    const Options& opt_;
    const Faults& faults_;
    EventLog& log_;
    Nanos byteTime_{0};

    FileDescriptor master_;
    FileDescriptor keep_;  // a terminal-side descriptor, never read: the host may close and reopen
    FileDescriptor wake_;
    std::string comName_;
    std::string device_;
    std::string linkPath_;
    bool linkMade_ = false;

    std::deque<Packet> tx_;
    Clock::time_point txFree_{};
    // Bytes waiting in the terminal, arriving one by one.
    bool rxBusy_ = false;
    Clock::time_point rxLine_{};
};

}  // namespace halvane::sim
