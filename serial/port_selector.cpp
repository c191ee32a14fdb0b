#include "serial/port_selector.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace halvane {
namespace {

constexpr char kSerialKey[] = "serial=";
constexpr char kLocationKey[] = "location=";

bool SameNoCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool HasKey(const std::string& selector, const std::string& key) {
    return selector.size() >= key.size() && SameNoCase(selector.substr(0, key.size()), key);
}

// The ports that match, one per device.
std::vector<const PortIdentity*> Matching(const std::vector<PortIdentity>& ports,
                                          const std::function<bool(const PortIdentity&)>& match) {
    std::vector<const PortIdentity*> found;
    for (const PortIdentity& port : ports) {
        if (!match(port)) continue;
        const bool seen = std::any_of(found.begin(), found.end(), [&port](const PortIdentity* p) {
            return !port.deviceKey.empty() && p->deviceKey == port.deviceKey;
        });
        if (!seen) found.push_back(&port);
    }
    return found;
}

PortChoice OneOf(const std::string& selector, const std::vector<const PortIdentity*>& found,
                 const std::string& none, const std::string& several) {
    if (found.size() == 1) return {found.front()->port, {}};
    if (found.empty()) return {{}, selector + ": " + none};
    std::string names;
    for (const PortIdentity* port : found) names += (names.empty() ? "" : ", ") + port->port;
    return {
        {},
        selector + ": " + std::to_string(found.size()) + " ports " + several + ": " + names + "."};
}

}  // namespace

bool IsDevicePathSelector(const std::string& selector) {
    return selector.find_first_of("/\\") != std::string::npos;
}

bool SelectorNeedsPorts(const std::string& selector) {
    return IsDevicePathSelector(selector) || selector.find('=') != std::string::npos;
}

PortChoice ChoosePort(const std::string& selector, const std::vector<PortIdentity>& ports,
                      const std::string& deviceKey) {
    if (IsDevicePathSelector(selector)) {
        if (deviceKey.empty()) return {{}, selector + ": no such serial device."};
        return OneOf(
            selector,
            Matching(ports,
                     [&deviceKey](const PortIdentity& p) { return p.deviceKey == deviceKey; }),
            "no COM port leads to this device.", "lead to this device");
    }
    if (HasKey(selector, kSerialKey)) {
        const std::string serial = selector.substr(sizeof kSerialKey - 1);
        if (serial.empty()) {
            return {{}, selector + ": give the adapter's USB serial number after serial=."};
        }
        // Windows spells serial numbers in capitals.
        return OneOf(selector,
                     Matching(ports,
                              [&serial](const PortIdentity& p) {
                                  return p.serial && SameNoCase(*p.serial, serial);
                              }),
                     "no port has an adapter with this serial number.",
                     "have this serial number; name one by its location or COM name");
    }
    if (HasKey(selector, kLocationKey)) {
        const std::string location = selector.substr(sizeof kLocationKey - 1);
        if (location.empty()) {
            return {{},
                    selector +
                        ": give the adapter's place on the USB hubs after location=, "
                        "as halvane-cli ports shows it."};
        }
        return OneOf(selector,
                     Matching(ports,
                              [&location](const PortIdentity& p) {
                                  return p.location && SameNoCase(*p.location, location);
                              }),
                     "no port has an adapter at this location.",
                     "are at this location; name one by its COM name or /dev/serial/by-id link");
    }
    if (selector.find('=') != std::string::npos) {
        return {{},
                selector +
                    ": not a port; name one by its COM name, its device, "
                    "serial=SERIAL or location=LOCATION."};
    }
    return {selector, {}};
}

}  // namespace halvane
