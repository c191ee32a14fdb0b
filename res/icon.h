// Icon 128, the application icon, drawn from its SVG source.
#pragma once

#include <string_view>

namespace halvane {

// The SVG text of icon 128, compiled into the program.
std::string_view IconSvg();

}  // namespace halvane
