// Where a COM name such as COM3 lives on this machine.
#pragma once

#include <optional>
#include <string>

namespace halvane {

// The device path behind a port name, in this order: $HALVANE_PORT_DIR/NAME when
// that variable is set (nothing else is consulted then), a link NAME in the user's
// port folder ($XDG_CONFIG_HOME/halvane/ports), then the built-in table
// (COM1-32 ttyS, COM33-64 ttyUSB, COM65-96 ttyACM). Empty when it resolves to nothing.
std::optional<std::string> ResolvePortName(const std::string& name);

// The device path behind a port name for display: the link's target when the
// entry is a symbolic link, else the path itself; empty when it resolves to nothing.
std::string PortDevicePath(const std::string& name);

// The user's port folder ($XDG_CONFIG_HOME/halvane/ports).
std::string UserPortFolder();

}  // namespace halvane
