/*
 * Reads the dotted numbers out of a version text and orders two such texts by them.
 * CompareVersions parses both sides with VersionNumbers and has no answer if either parse gives
 * none.
 */
#include "package/versions.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace halvane {
namespace {

bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// Text after a part's digits is skipped up to the next dot or digit, and only a dot carries on:
// "2.4b.3" gives {2, 4, 3}, but "2.4rc1.3" stops at the 1 and gives {2, 4}.
std::optional<std::vector<unsigned long>> VersionNumbers(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && !IsDigit(text[at])) ++at;
    std::vector<unsigned long> numbers;
    while (at < text.size() && IsDigit(text[at])) {
        unsigned long value = 0;
        for (; at < text.size() && IsDigit(text[at]); ++at) {
            const unsigned long digit = static_cast<unsigned long>(text[at] - '0');
            // Tests before multiplying, since unsigned arithmetic would wrap silently. With a
            // 32-bit unsigned long, 429496729 may still take a 5 but not a 6; the whole version is
            // then given up.
            if (value > (std::numeric_limits<unsigned long>::max() - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
        }
        numbers.push_back(value);
        while (at < text.size() && !IsDigit(text[at]) && text[at] != '.') ++at;
        if (at >= text.size() || text[at] != '.') break;
        ++at;
    }
    if (numbers.empty()) return std::nullopt;
    return numbers;
}

std::optional<int> CompareVersions(std::string_view a, std::string_view b) {
    const auto x = VersionNumbers(a);
    const auto y = VersionNumbers(b);
    if (!x || !y) return std::nullopt;
    const std::size_t parts = std::max(x->size(), y->size());
    for (std::size_t i = 0; i < parts; ++i) {
        const unsigned long p = i < x->size() ? (*x)[i] : 0;
        const unsigned long q = i < y->size() ? (*y)[i] : 0;
        if (p != q) return p < q ? -1 : 1;
    }
    return 0;
}

}  // namespace halvane
