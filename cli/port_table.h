// The ports as halvane-cli shows them: a line each for people, a JSON array for
// programs.
#pragma once

#include <string>
#include <vector>

#include "serial/port_identity.h"

namespace halvane::cli {

// One line per port: the COM name, a tab and the device, as ever; for a USB
// adapter then, in aligned columns, its product and maker, serial=SERIAL and
// location=LOCATION, written as --port takes them (location=1-2.3:1.1 for one
// port of an adapter that has several).
std::vector<std::string> PortTableLines(const std::vector<PortIdentity>& ports);

// An array of objects with port, device, description, manufacturer, product,
// vid, pid (four lower-case hex digits), serial, location, interface (the USB
// interface's number), byId and byPath; null where unknown.
std::string PortsJson(const std::vector<PortIdentity>& ports);

}  // namespace halvane::cli
