// Turning the worker's notifications into what the user sees: the message line
// with its target prefix, the progress position, and the transfer's pace.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace halvane {

// "[Bootloader]:" ... "[ExtSensor]:", empty for -1, "[???]:" for anything else.
std::string TargetPrefix(std::int32_t target);

struct ProgressChange {
    std::optional<std::string> message;  // new text of the message line
    bool positionChanged = false;
};

// What one receiver of the notifications remembers between them: the target
// they are about and the number of selected targets. Each display keeps its own,
// so that downloads side by side never mix.
class ProgressState {
public:
    // Applies one WM_DOWNLOAD_PROGRESS notification to the position (0 to 1000).
    // An increment while no divisor is known adds nothing.
    ProgressChange Apply(std::int64_t code, std::int64_t value, std::int32_t& position);

    std::int32_t CurrentTarget() const { return currentTarget_; }  // -1: none
    std::uint32_t Divisor() const { return divisor_; }

private:
    std::int32_t currentTarget_ = -1;
    std::uint32_t divisor_ = 0;
};

// Bytes of one image sent so far, with the rate and the time left. The rate is
// never shown above what the line carries (9600 baud, 8N1: 960 bytes a second),
// since the first bytes only fill the driver's buffer.
class TransferMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double kLineBytesPerSecond = 960.0;

    void Start(long long total, Clock::time_point now = Clock::now());
    void Update(long long sent, Clock::time_point now = Clock::now());

    long long Sent() const { return sent_; }
    long long Total() const { return total_; }
    double BytesPerSecond() const;
    // Seconds left at the present rate; empty while no rate is known.
    std::optional<long long> SecondsLeft() const;
    // "12,288 of 65,536 bytes, 958 B/s, 0:51 left"
    std::string Describe() const;

private:
    long long total_ = 0;
    long long sent_ = 0;
    Clock::time_point start_{};
    Clock::time_point last_{};
};

}  // namespace halvane
