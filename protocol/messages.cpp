/*
 * Builds texts for the user and examines raw reply bytes. The reply functions look only as far as
 * the first zero byte, so a buffer needs no terminator and whatever follows a zero is ignored.
 * Nothing here keeps state of its own, though WithLineGone() asks the serial layer for its status
 * at the moment of the call.
 */
#include "protocol/messages.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "protocol/text.h"
#include "serial/comm.h"
#include "serial/port_names.h"

namespace halvane {

std::string PortLabel(const std::string& portName, const std::string& device) {
    if (device.empty() || device == portName) return portName;
    return portName + " (" + device + ")";
}

std::string PortLabel(const std::string& portName) {
    return PortLabel(portName, PortDevicePath(portName));
}

// Blanks and line breaks are held back until the next visible character, so leading and trailing
// ones vanish. A line break wins over the blanks around it: "a \n b" with "; " as `between` gives
// "a; b".
std::string OneLine(std::string_view text, std::string_view between) {
    std::string line;
    bool blank = false;
    bool broken = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            broken = true;
        } else if (c == ' ' || c == '\t') {
            blank = true;
        } else {
            if (!line.empty() && broken) line += between;
            if (!line.empty() && blank && !broken) line += ' ';
            blank = broken = false;
            line += c;
        }
    }
    return line;
}

std::string LineGoneText(const std::string& portLabel) {
    if (portLabel.empty()) return "\nThe adapter was disconnected.";
    return "\n" + portLabel + ": the adapter was disconnected.";
}

std::string WithLineGone(std::string message, const std::string& portLabel) {
    if (CommGetStatus() == COMM_LINE_GONE) message += LineGoneText(portLabel);
    return message;
}

// The first %s takes `first` and each later one `second`, so "%s: %s/%s" with A and B gives "A:
// B/B"; other % sequences are copied unchanged.
std::string FormatMessage(const char* format, const std::string& first, const std::string& second) {
    std::string out;
    int filled = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += filled++ == 0 ? first : second;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

namespace {

// The received bytes as text: up to the first zero byte.
std::string_view AsText(const std::uint8_t* bytes, std::size_t size) {
    const auto* text = reinterpret_cast<const char*>(bytes);
    return std::string_view(text,
                            static_cast<std::size_t>(std::find(text, text + size, '\0') - text));
}

}  // namespace

bool ReplyContains(const std::uint8_t* bytes, std::size_t size, const char* phrase) {
    return AsText(bytes, size).find(phrase) != std::string_view::npos;
}

bool ReplyLineHas(const std::uint8_t* bytes, std::size_t size, const char* phrase) {
    const std::string_view text = AsText(bytes, size);
    const std::size_t at = text.find(phrase);
    // A newline must come after the first occurrence of the phrase, so a line still arriving does
    // not count yet.
    return at != std::string_view::npos && text.find('\n', at + std::strlen(phrase)) != text.npos;
}

bool ReplyHasLine(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text = AsText(bytes, size);
    // Leading line breaks are skipped, so "\r\nabc" is not yet a line but "\r\nabc\n" is.
    const std::size_t start = text.find_first_not_of("\r\n");
    return start != text.npos && text.find('\n', start) != text.npos;
}

std::string ReplyText(const std::uint8_t* bytes, std::size_t size) {
    const auto* text = reinterpret_cast<const char*>(bytes);
    const std::size_t end = std::find(text, text + size, '\0') - text;
    std::string decoded = DecodeInstrumentText(bytes, end);
    // Line breaks go without a space in their place, so the lines are joined directly.
    std::erase_if(decoded, [](char c) { return c == '\r' || c == '\n'; });
    return InstrumentText(decoded);
}

}  // namespace halvane
