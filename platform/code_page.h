// Settings files written on Windows hold their texts in the Windows code page.
// The bytes are kept as read (and written back so); only what is shown is
// converted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvane {

// The code page that bytes which are not UTF-8 are read in: the one named by
// HALVANE_CODEPAGE ("cp1250", "1250", "windows-1250", ...), else Windows-1252.
std::string SettingsCodePage();

bool IsValidUtf8(std::string_view bytes);

// Windows-1252 to UTF-8; its five unassigned bytes become U+FFFD.
std::string DecodeWindows1252(std::string_view bytes);

// `bytes` as UTF-8 for the screen: valid UTF-8 stays as it is, anything else is
// read in the settings code page, so that a text is never lost.
std::string SettingsText(std::string_view bytes);

// The platform's converter from `codePage` to UTF-8 (a byte that the code page
// does not know becomes U+FFFD); nothing when it does not know the code page.
std::optional<std::string> DecodeWithPlatform(std::string_view bytes, const std::string& codePage);

}  // namespace halvane
