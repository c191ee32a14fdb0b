#include <cstdint>
#include <string>

#include "protocol/protocol.h"

namespace halvane {

// The instrument's bytes are taken as UTF-8, the character set of current
// locales; a byte that does not fit becomes U+FFFD so nothing invalid reaches
// the screen.
std::string DecodeInstrumentText(const std::uint8_t* bytes, std::size_t size) {
    static const std::string kReplacement = "\xEF\xBF\xBD";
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

}  // namespace halvane
