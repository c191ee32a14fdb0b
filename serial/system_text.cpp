/*
 * Cleans text of unknown origin for display in a single pass. ShownSystemText asks Sequence for
 * one code point at a time, then copies it, replaces it or folds it into a blank, so the output is
 * valid UTF-8 whatever bytes come in.
 */
#include "serial/system_text.h"

#include <cstdint>

namespace halvane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the UTF-8 sequence at `at` and its code point; 0 when it is not one.
std::size_t Sequence(std::string_view text, std::size_t at, std::uint32_t& cp) {
    const auto b = static_cast<std::uint8_t>(text[at]);
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    // The high bits of the lead byte give the length; min is the smallest code point that needs
    // that length.
    if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1Fu, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0Fu, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (at + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<std::uint8_t>(text[at + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3Fu);
    }
    // Refuses overlong forms, surrogates and values past Unicode's end: C0 AF decodes to 0x2F,
    // below the minimum of 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool IsControl(std::uint32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
}

}  // namespace

std::string ShownSystemText(std::string_view raw, std::size_t limit) {
    std::string out;
    std::size_t characters = 0;
    std::size_t at = 0;
    while (at < raw.size() && characters < limit) {
        std::uint32_t cp = 0;
        const std::size_t len = Sequence(raw, at, cp);
        // Only one byte is skipped, so good text right after a broken sequence is still found.
        if (len == 0) {
            out += kReplacement;
            ++characters;
            ++at;
            continue;
        }
        // A control character parts words as a blank would, and never two in a row.
        const bool blank = IsControl(cp) || cp == ' ';
        if (!blank) {
            out.append(raw.substr(at, len));
            // The limit counts code points, not bytes, so a sequence is never cut in half.
            ++characters;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
            ++characters;
        }
        at += len;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace halvane
