// Texts for the terminal's lines and tables. Widths of UTF-8 texts are taken as
// one column a character: a byte count would pad too little and could cut a
// character in two.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace halvane::cli {

inline bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

inline std::size_t Columns(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuationByte(c); }));
}

// The first `columns` characters of `text`, never part of one.
inline std::string CutToColumns(const std::string& text, std::size_t columns) {
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (IsContinuationByte(text[at])) continue;
        if (seen == columns) return text.substr(0, at);
        ++seen;
    }
    return text;
}

inline std::string Padded(const std::string& text, std::size_t columns) {
    const std::size_t width = Columns(text);
    return width >= columns ? text : text + std::string(columns - width, ' ');
}

}  // namespace halvane::cli
