// How much of one image the line has carried.
#pragma once

#include <cstdint>

namespace halvane {

// The bytes of one image that the line has carried: never more than the port
// has let go of, nor more than 9600 baud 8N1 (960 bytes a second) can have
// carried since the data began, so a driver's buffer that swallows the image
// never makes the count run ahead of the instrument.
class LineCount {
public:
    static constexpr std::int64_t kBytesPerSecond = 960;

    LineCount(long long total, std::int64_t startMs) : total_(total), startMs_(startMs) {}

    // Bytes handed to the port so far.
    void Written(long long bytes) { written_ = bytes; }
    // The count at `nowMs` with `queued` bytes still in the port's queue; it
    // never falls back.
    long long At(std::int64_t nowMs, long long queued);
    // The count with the whole image carried (the instrument has answered it).
    long long All();
    long long Counted() const { return counted_; }
    long long Total() const { return total_; }
    // When the line can have carried the last byte.
    std::int64_t LineDoneMs() const;

private:
    long long total_;
    std::int64_t startMs_;
    long long written_ = 0;
    long long counted_ = 0;
};

}  // namespace halvane
