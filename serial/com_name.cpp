/*
 * Parses a COM name strictly into its number, with 0 as refusal, and respells the name from that
 * number, so com7 becomes COM7.
 */
#include "serial/com_name.h"

#include <cctype>

namespace halvane {

int ComNumber(const std::string& name) {
    // At most three digits can follow, so the number below cannot overflow; refusing a leading 0
    // also rules out COM0.
    if (name.size() < 4 || name.size() > 6 || name[3] == '0') return 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
    }
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        number = number * 10 + (name[i] - '0');
    }
    // COM257 to COM999 pass every check above and are refused only here.
    return number <= 256 ? number : 0;
}

std::optional<std::string> CanonicalComName(const std::string& name) {
    const int number = ComNumber(name);
    if (number == 0) return std::nullopt;
    return "COM" + std::to_string(number);
}

}  // namespace halvane
