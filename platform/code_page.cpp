/*
 * Turns settings bytes of uncertain encoding into UTF-8 for display. SettingsText tries strict
 * UTF-8 first, then the platform's converter for the configured code page, and last the built-in
 * Windows-1252 table, which has an answer for each byte value.
 */
#include "platform/code_page.h"

#include <cstdint>
#include <cstdlib>

namespace halvane {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// 0x80 to 0x9F; the rest of the upper half is Latin-1.
constexpr char32_t kUpper1252[32] = {
    0x20AC,       kReplacement, 0x201A, 0x0192, 0x201E, 0x2026,       0x2020, 0x2021,
    0x02C6,       0x2030,       0x0160, 0x2039, 0x0152, kReplacement, 0x017D, kReplacement,
    kReplacement, 0x2018,       0x2019, 0x201C, 0x201D, 0x2022,       0x2013, 0x2014,
    0x02DC,       0x2122,       0x0161, 0x203A, 0x0153, kReplacement, 0x017E, 0x0178,
};

// Writes one to three bytes, enough up to U+FFFF; the table and Latin-1 go no higher than U+FFFD.
// U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Expects the upper-case form from SettingsCodePage, where a bare "1252" has already become
// "CP1252".
bool Is1252(const std::string& codePage) {
    return codePage == "CP1252" || codePage == "WINDOWS-1252";
}

}  // namespace

std::string SettingsCodePage() {
    const char* named = std::getenv("HALVANE_CODEPAGE");
    std::string name = named != nullptr ? named : "";
    for (char& c : name) {
        // Only ASCII letters are raised, so the result does not depend on the C locale.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (name.empty()) return "CP1252";
    // A number alone is a Windows code page number.
    if (name.find_first_not_of("0123456789") == std::string::npos) return "CP" + name;
    return name;
}

// Checks each sequence by its lead byte, its continuation bytes and the value they make. Pure
// ASCII and empty input are valid.
bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        char32_t c = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            c = b & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input is invalid; this also keeps the loop below
        // inside the view.
        if (i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode.
        const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        // E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80 decodes to the
        // surrogate D800.
        if (c < smallest || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

std::string DecodeWindows1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        // Only 0x80 to 0x9F go through the table: 0x80 becomes U+20AC, while 0xE9 stays U+00E9.
        AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kUpper1252[b - 0x80] : char32_t{b});
    }
    return out;
}

std::string SettingsText(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    const std::string codePage = SettingsCodePage();
    if (!Is1252(codePage)) {
        // An empty optional means the converter does not know the code page; the text is then read
        // as Windows-1252.
        if (std::optional<std::string> text = DecodeWithPlatform(bytes, codePage)) return *text;
    }
    return DecodeWindows1252(bytes);
}

}  // namespace halvane
