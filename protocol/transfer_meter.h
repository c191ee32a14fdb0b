// The pace of one image going out: bytes sent, rate and time left.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace halvane {

// Bytes of one image sent so far, with the rate and the time left. The rate is
// never shown above what the line carries (9600 baud, 8N1: 960 bytes a second),
// since the first bytes only fill the driver's buffer.
class TransferMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double kLineBytesPerSecond = 960.0;

    void Start(long long total, Clock::time_point now = Clock::now());
    void Update(long long sent, Clock::time_point now = Clock::now());
    // Start when `sent` is 0 (the image begins), else Update.
    void Record(long long sent, long long total, Clock::time_point now = Clock::now());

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
