// Version texts as instruments and manifests write them ("V2.10", "2.4.0"),
// compared as dotted numbers.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace halvane {

// The numbers of a version after any leading letters and blanks: "V2.10" is
// {2, 10}. Each dotted part is read up to its first non-digit; a part without
// digits ends the version. Nothing when there is no number at all.
std::optional<std::vector<unsigned long>> VersionNumbers(std::string_view text);

// -1, 0 or 1 as `a` is below, equal to or above `b`, part by part as numbers
// (2.10 is above 2.9; missing parts count as 0, so 2.1 equals 2.1.0). Nothing
// when either has no number.
std::optional<int> CompareVersions(std::string_view a, std::string_view b);

}  // namespace halvane
