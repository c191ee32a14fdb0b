// The value an image gives each address, to find an address given two different
// values (two files run together, a bad merge). Memory follows the distinct
// bytes written: a record repeated any number of times adds nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace halvane {

class AddressMap {
public:
    struct Clash {
        std::uint64_t address;
        std::uint8_t before;
        std::uint8_t now;
    };

    // Records `data` from `address` on. A clash, and nothing recorded, when a
    // byte already recorded differs; the same value again is fine.
    std::optional<Clash> Write(std::uint64_t address, std::span<const std::uint8_t> data);

private:
    // Disjoint runs by first address. Records in rising order extend one run;
    // runs are never joined to the run after them, which would copy it.
    std::map<std::uint64_t, std::vector<std::uint8_t>> runs_;
};

}  // namespace halvane
