// Names and texts from outside (paths, manifests, the system) as the package's
// messages show them: one line, no control characters, at most 1,024 characters.
#pragma once

#include <string>
#include <string_view>

#include "serial/system_text.h"

namespace halvane {

inline std::string ShownPackageText(std::string_view text) {
    return ShownSystemText(text, 1024);
}

}  // namespace halvane
