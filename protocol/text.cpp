#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/text.h"

namespace halvane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

// The instrument's bytes are taken as UTF-8, the character set of current
// locales; a byte that does not fit becomes U+FFFD so nothing invalid reaches
// the screen.
std::string DecodeInstrumentText(const std::uint8_t* bytes, std::size_t size) {
    std::string out;
    out.reserve(size);
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        std::uint32_t min = 0;
        if ((b & 0xE0) == 0xC0) {
            len = 2, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07, min = 0x10000;
        }
        bool valid = len != 0 && i + len <= size;
        for (std::size_t k = 1; valid && k < len; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                valid = false;
            } else {
                cp = (cp << 6) | (bytes[i + k] & 0x3F);
            }
        }
        valid = valid && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (valid) {
            out.append(reinterpret_cast<const char*>(bytes + i), len);
            i += len;
        } else {
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

// U+FFFD rather than "?": it cannot be mistaken for a character the
// instrument sent, and it already stands for bytes that are not UTF-8.
std::string InstrumentText(std::string_view text) {
    const std::string decoded =
        DecodeInstrumentText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::string out;
    out.reserve(decoded.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const auto b = static_cast<unsigned char>(decoded[i]);
        if (b < 0x20 || b == 0x7F) {
            out += kReplacement;
        } else if (b == 0xC2 && i + 1 < decoded.size() &&
                   static_cast<unsigned char>(decoded[i + 1]) <= 0x9F) {
            // U+0080 to U+009F, the C1 controls (CSI, OSC, ...).
            out += kReplacement;
            ++i;
        } else {
            out += decoded[i];
        }
    }
    return out;
}

}  // namespace halvane
