// Code pages other than Windows-1252 through the system's own converter.
#include <windows.h>

#include <cctype>

#include "platform/code_page.h"
#include "platform/wide_text_win32.h"

namespace halvane {

// Picks the code page by the first run of digits in the name and converts by way of UTF-16.
std::optional<std::string> DecodeWithPlatform(std::string_view bytes, const std::string& codePage) {
    // "cp1250", "1250" and "windows-1250" all name code page 1250.
    const auto digits = codePage.find_first_of("0123456789");
    if (digits == std::string::npos) return std::nullopt;
    const unsigned long number = std::strtoul(codePage.c_str() + digits, nullptr, 10);
    // strtoul gives its largest value on overflow, so an overlong number is refused here as well.
    if (number == 0 || number > 65535 || !::IsValidCodePage(static_cast<UINT>(number))) {
        return std::nullopt;
    }
    // MultiByteToWideChar treats a length of 0 as an error, so empty input is answered first.
    if (bytes.empty()) return std::string();
    const UINT cp = static_cast<UINT>(number);
    // The first call only measures; the second fills a buffer of exactly that many wide
    // characters.
    const int n =
        ::MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return Utf8FromWide(wide);
}

}  // namespace halvane
