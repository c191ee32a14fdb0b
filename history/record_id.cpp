/*
 * Builds record ids in UUID form, either from 16 random bytes or from the first 32 hex digits of a
 * line's SHA-256. Both ways end in UuidText, which needs all 32 digits; when they cannot be had,
 * the id is empty.
 */
#include "history/record_id.h"

#include <array>

#include "platform/random_bytes.h"
#include "platform/sha256.h"

namespace halvane {
namespace {

// 32 hex digits in the groups of a UUID, with its version and variant digits.
std::string UuidText(std::string hex, char version) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex[12] = version;
    const auto variant = static_cast<unsigned>(hex[16] <= '9' ? hex[16] - '0' : hex[16] - 'a' + 10);
    // Keeps the low two bits and sets the top two to binary 10: 'f' is 15, 15 & 3 = 3, 3 | 8 = 11,
    // so 'b'.
    hex[16] = kDigits[(variant & 0x3u) | 0x8u];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

}  // namespace

std::string NewHistoryId() {
    std::array<unsigned char, 16> bytes{};
    if (!RandomBytes(bytes.data(), bytes.size())) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0xF];
    }
    return UuidText(std::move(hex), '4');
}

std::string DerivedHistoryId(std::string_view line) {
    const std::string digest = Sha256Hex(line);
    if (digest.size() < 32) return {};
    return UuidText(digest.substr(0, 32), '8');
}

}  // namespace halvane
