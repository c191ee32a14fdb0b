// Strings that the system holds about a device (USB descriptors, driver names)
// come from the device's maker, or from whoever made a folder look like sysfs:
// they are made fit to show before anyone sees them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvane {

inline constexpr std::size_t kSystemTextLimit = 128;  // characters

// The text as UTF-8 on one line: bytes that are not UTF-8 become U+FFFD, control
// characters (C0, DEL, C1) and runs of blanks become one blank, blanks at either
// end are dropped, and at most `limit` characters are kept.
std::string ShownSystemText(std::string_view raw, std::size_t limit = kSystemTextLimit);

}  // namespace halvane
