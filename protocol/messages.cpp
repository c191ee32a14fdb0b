#include "protocol/messages.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "protocol/protocol.h"

namespace halvane {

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

bool ReplyContains(const std::uint8_t* bytes, std::size_t size, const char* phrase) {
    const auto* text = reinterpret_cast<const char*>(bytes);
    const std::size_t end = std::find(text, text + size, '\0') - text;
    return std::string_view(text, end).find(phrase) != std::string_view::npos;
}

std::string ReplyText(const std::uint8_t* bytes, std::size_t size) {
    const auto* text = reinterpret_cast<const char*>(bytes);
    const std::size_t end = std::find(text, text + size, '\0') - text;
    std::string decoded = DecodeInstrumentText(bytes, end);
    std::erase_if(decoded, [](char c) { return c == '\r' || c == '\n'; });
    return DisplayText(decoded);
}

}  // namespace halvane
