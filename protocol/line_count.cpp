/*
 * Estimates the bytes carried as the smallest of three bounds, held at its highest value so far.
 */
#include "protocol/line_count.h"

#include <algorithm>

namespace halvane {

long long LineCount::At(std::int64_t nowMs, long long queued) {
    const long long left = std::max(0LL, written_ - std::max(0LL, queued));
    const long long byTime = std::max<std::int64_t>(0, nowMs - startMs_) * kBytesPerSecond / 1000;
    counted_ = std::max(counted_, std::min({left, byTime, total_}));
    return counted_;
}

long long LineCount::All() {
    counted_ = total_;
    return counted_;
}

std::int64_t LineCount::LineDoneMs() const {
    // Rounds up, so 961 bytes take 1002 ms from the start, not 1001.
    return startMs_ + (total_ * 1000 + kBytesPerSecond - 1) / kBytesPerSecond;
}

}  // namespace halvane
