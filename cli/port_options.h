// --port values as the technician may give them (see serial/port_selector.h),
// turned into the COM names that the upgrade engine takes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvane::cli {

struct PortOptions {
    std::vector<std::string> ports;    // COM names, in the order given
    std::optional<std::string> error;  // a usage error that lists the ports there are
};

PortOptions ResolvePortOptions(const std::vector<std::string>& selectors);

}  // namespace halvane::cli
