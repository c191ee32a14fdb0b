#include "protocol/progress.h"

#include <algorithm>
#include <cstdio>

#include "protocol/host.h"
#include "protocol/targets.h"

namespace halvane {

std::string TargetPrefix(std::int32_t target) {
    if (target == -1) return "";
    if (target < 0 || target >= kTargetCount) return "[???]:";
    return Target(target).prefix;
}

ProgressChange ProgressState::Apply(std::int64_t code, std::int64_t value, std::int32_t& position) {
    ProgressChange change;
    const std::string prefix = TargetPrefix(currentTarget_);
    switch (code) {
        case PROGRESS_START:
            divisor_ = static_cast<std::uint32_t>(value);
            break;
        case PROGRESS_ERASE:
            change.message = prefix + " Erase target area... ";
            break;
        case PROGRESS_WRITE:
            change.message = prefix + " mot data writing... ";
            break;
        case PROGRESS_ADVANCE:
            if (divisor_ != 0) {
                position += static_cast<std::int32_t>(static_cast<std::uint32_t>(value) / divisor_);
            }
            change.positionChanged = true;
            break;
        case PROGRESS_TARGET:
            currentTarget_ = static_cast<std::int32_t>(value);
            break;
        default:
            break;
    }
    return change;
}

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

double TransferMeter::BytesPerSecond() const {
    const double seconds = std::chrono::duration<double>(last_ - start_).count();
    if (seconds <= 0) return 0.0;
    return std::min(static_cast<double>(sent_) / seconds, kLineBytesPerSecond);
}

std::optional<long long> TransferMeter::SecondsLeft() const {
    const double rate = BytesPerSecond();
    if (rate <= 0) return std::nullopt;
    return static_cast<long long>(static_cast<double>(total_ - sent_) / rate + 0.5);
}

namespace {

std::string Grouped(long long n) {
    std::string digits = std::to_string(n);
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
