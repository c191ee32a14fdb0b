// COM names as the ports there are are named: COM1 to COM256.
#pragma once

#include <optional>
#include <string>

namespace halvane {

// n for a COM name: COM in any case and a number from 1 to 256 without leading
// zeros; 0 for anything else.
int ComNumber(const std::string& name);

// COMn for a COM name as ComNumber takes it; nothing for anything else.
std::optional<std::string> CanonicalComName(const std::string& name);

}  // namespace halvane
