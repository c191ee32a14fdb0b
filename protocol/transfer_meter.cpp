/*
 * Turns the bytes sent and two time points into a rate, a time left and a display line. The clock
 * is not read here, so the figures stand still between updates.
 */
#include "protocol/transfer_meter.h"

#include <algorithm>
#include <cstdio>

namespace halvane {

void TransferMeter::Start(long long total, Clock::time_point now) {
    total_ = total;
    sent_ = 0;
    start_ = now;
    last_ = now;
}

void TransferMeter::Update(long long sent, Clock::time_point now) {
    sent_ = sent;
    last_ = now;
}

void TransferMeter::Record(long long sent, long long total, Clock::time_point now) {
    if (sent == 0) {
        Start(total, now);
    } else {
        Update(sent, now);
    }
}

double TransferMeter::BytesPerSecond() const {
    const double seconds = std::chrono::duration<double>(last_ - start_).count();
    // Right after Start both times are equal; without a rate, Describe gives the byte counts
    // alone.
    if (seconds <= 0) return 0.0;
    return std::min(static_cast<double>(sent_) / seconds, kLineBytesPerSecond);
}

std::optional<long long> TransferMeter::SecondsLeft() const {
    const double rate = BytesPerSecond();
    if (rate <= 0) return std::nullopt;
    // Half a second is added so that the cast rounds to the nearest second: 55.6 gives 56.
    return static_cast<long long>(static_cast<double>(total_ - sent_) / rate + 0.5);
}

namespace {

std::string Grouped(long long n) {
    std::string digits = std::to_string(n);
    // Works from the end so earlier insertions do not shift later ones: 1234567 takes commas at 4,
    // then 1.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
    return digits;
}

}  // namespace

std::string TransferMeter::Describe() const {
    std::string text = Grouped(sent_) + " of " + Grouped(total_) + " bytes";
    const double rate = BytesPerSecond();
    if (rate > 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, ", %.0f B/s", rate);
        text += buf;
    }
    if (const auto left = SecondsLeft()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, ", %lld:%02lld left", *left / 60, *left % 60);
        text += buf;
    }
    return text;
}

}  // namespace halvane
