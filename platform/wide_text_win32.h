// UTF-8 text to and from the system's wide characters on Windows.
#pragma once

#include <string>

namespace halvane {

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

// The system's message for an error code, on one line.
std::string SystemErrorText(unsigned long code);

}  // namespace halvane
