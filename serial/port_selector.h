// How a port may be named where one is chosen (--port): by its COM name, by a
// path to its device (a /dev/serial/by-id or by-path link included), by the
// adapter's USB serial number (serial=SERIAL) or by its place on the USB hubs
// (location=1-2.3, or location=1-2.3:1.1 for one port of an adapter that has
// several). The last three stay the same when adapters are plugged in
// another order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "serial/port_identity.h"

namespace halvane {

// Whether a selector names a device by its path, whose device key the caller
// looks up (DeviceKeyOfPath) before choosing.
bool IsDevicePathSelector(const std::string& selector);

// Whether choosing needs the ports there are: a COM name needs none.
bool SelectorNeedsPorts(const std::string& selector);

// location=PLACE naming `port` alone among `ports`: the adapter's place, else
// its interface's (1-2.3:1.1) on an adapter of several ports; none when
// neither tells it apart.
std::optional<std::string> UniqueLocationSelector(const PortIdentity& port,
                                                  const std::vector<PortIdentity>& ports);

// Why `selector` can never name a port, whatever is plugged in: a key with
// nothing after it, a key that is not known, a name that is no COM name.
// Nothing when it may (a device path that is not there yet may appear).
std::optional<std::string> SelectorProblem(const std::string& selector);

struct PortChoice {
    std::string port;     // the COM name chosen; empty when none
    std::string problem;  // why none, naming the selector
};

// The one port that `selector` names among `ports` (the ports there are, lowest
// first). A COM name is taken as it is, so that a port that is missing or taken
// is reported by whoever opens it. Names that lead to one device count once.
// `deviceKey`: the device key of a path selector (empty when it leads to none).
PortChoice ChoosePort(const std::string& selector, const std::vector<PortIdentity>& ports,
                      const std::string& deviceKey = {});

}  // namespace halvane
