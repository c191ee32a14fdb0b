/*
 * Takes a Windows device instance id apart by its separators and keeps the parts that identify a
 * USB adapter. ParseUsbInstanceId splits at backslashes, picks the inner separator by the bus name
 * and lets ReadIds find the ids in whatever order they stand. The pieces are views into the
 * caller's text; only the serial number is copied, after ShownSystemText has cleaned it.
 */
#include "serial/usb_instance_id.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "serial/system_text.h"

namespace halvane {
namespace {

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        // Without a further separator, at is npos and substr takes the rest, so even an empty text
        // gives one part.
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

// VID_0403 with its prefix, exactly four hex digits after it.
std::optional<std::uint16_t> HexId(std::string_view token, std::string_view prefix) {
    // The exact length is checked first, so a longer or shorter number is refused rather than cut.
    if (!StartsWithNoCase(token, prefix) || token.size() != prefix.size() + 4) return std::nullopt;
    unsigned value = 0;
    for (char c : token.substr(prefix.size())) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        // For 0403 the value runs 0, 4, 64, 1027; four digits cannot exceed 16 bits.
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(value);
}

// MI_01: two hex digits after the prefix.
std::optional<std::uint8_t> HexByte(std::string_view token, std::string_view prefix) {
    if (!StartsWithNoCase(token, prefix) || token.size() != prefix.size() + 2) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] =
        std::from_chars(token.data() + prefix.size(), token.data() + token.size(), value, 16);
    // from_chars stops at the first character that is no digit, so 0G would pass without the check
    // on end.
    if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

std::optional<std::string> SerialPart(std::string_view part) {
    if (part.empty() || part.find('&') != std::string_view::npos) return std::nullopt;
    std::string text = ShownSystemText(part);
    if (text.empty()) return std::nullopt;
    return text;
}

void ReadIds(UsbInstanceId& parsed, const std::vector<std::string_view>& tokens) {
    for (std::string_view token : tokens) {
        if (auto vid = HexId(token, "VID_")) parsed.vid = vid;
        if (auto pid = HexId(token, "PID_")) parsed.pid = pid;
        if (auto mi = HexByte(token, "MI_")) parsed.interfaceNumber = mi;
    }
}

}  // namespace

UsbInstanceId ParseUsbInstanceId(std::string_view id) {
    UsbInstanceId parsed;
    const std::vector<std::string_view> parts = Split(id, '\\');
    if (parts.size() < 2) return parsed;
    const std::string_view bus = parts[0];
    if (bus.size() == 3 && StartsWithNoCase(bus, "USB")) {
        ReadIds(parsed, Split(parts[1], '&'));
        // One id without the other is of no use, so a half-read result is thrown away whole.
        if (!parsed.vid || !parsed.pid) return {};
        // With an interface number present, the last part belongs to that interface, not to the
        // adapter, and is not taken as a serial number.
        if (!parsed.interfaceNumber && parts.size() == 3) parsed.serial = SerialPart(parts[2]);
    } else if (bus.size() == 7 && StartsWithNoCase(bus, "FTDIBUS")) {
        const std::vector<std::string_view> tokens = Split(parts[1], '+');
        ReadIds(parsed, tokens);
        if (!parsed.vid || !parsed.pid) return {};
        // At least two characters, so that a serial number remains once the channel letter is
        // taken off.
        if (tokens.size() == 3 && tokens[2].size() >= 2) {
            const char channel = tokens[2].back();
            if (channel >= 'A' && channel <= 'H') {
                parsed.serial = SerialPart(tokens[2].substr(0, tokens[2].size() - 1));
                // A50285BIB gives serial A50285BI and interface 1. A last character outside A to H
                // leaves both unset, while the ids stay.
                parsed.interfaceNumber = static_cast<std::uint8_t>(channel - 'A');
            }
        }
    }
    return parsed;
}

}  // namespace halvane
