/*
 * Records bytes at sparse addresses as runs keyed by their start address. Write first compares the
 * new data with what is known and collects the gaps, and only then stores, so a clash leaves the
 * map unchanged.
 */
#include "protocol/address_map.h"

#include <algorithm>
#include <utility>

namespace halvane {

std::optional<AddressMap::Clash> AddressMap::Write(std::uint64_t address,
                                                   std::span<const std::uint8_t> data) {
    const std::uint64_t end = address + data.size();
    auto first = runs_.upper_bound(address);
    // The run before may reach into the new range. One that ends exactly at `address` does not
    // overlap and is left for the append below.
    if (first != runs_.begin()) {
        const auto before = std::prev(first);
        if (before->first + before->second.size() > address) first = before;
    }

    // The parts already known must agree; the gaps between them are new.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
    // `at` is the first address not yet accounted for. With a run at 0x10 to 0x14 and a write of
    // 0x12 to 0x18, two bytes are compared and the gap is 0x14 to 0x18.
    std::uint64_t at = address;
    for (auto run = first; run != runs_.end() && run->first < end; ++run) {
        const std::uint64_t runEnd = run->first + run->second.size();
        if (run->first > at) gaps.emplace_back(at, run->first);
        const std::uint64_t from = std::max(address, run->first);
        const std::uint64_t to = std::min(end, runEnd);
        for (std::uint64_t a = from; a < to; ++a) {
            const std::uint8_t before = run->second[a - run->first];
            const std::uint8_t now = data[a - address];
            if (before != now) return Clash{a, before, now};
        }
        at = std::max(at, runEnd);
    }
    if (at < end) gaps.emplace_back(at, end);

    for (const auto& [from, to] : gaps) {
        const auto piece = data.subspan(from - address, to - from);
        auto next = runs_.lower_bound(from);
        if (next != runs_.begin()) {
            auto& previous = *std::prev(next);
            // A gap that begins where a run ends extends that run. It is not joined to a run that
            // follows, so neighbouring runs may touch.
            if (previous.first + previous.second.size() == from) {
                previous.second.insert(previous.second.end(), piece.begin(), piece.end());
                continue;
            }
        }
        runs_.emplace_hint(next, from, std::vector<std::uint8_t>(piece.begin(), piece.end()));
    }
    return std::nullopt;
}

}  // namespace halvane
