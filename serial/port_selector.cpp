/*
 * Turns what the user typed to name a port into one COM name or a message saying why not. A
 * selector is a device path, serial=, location= or a plain COM name, and a slash or backslash
 * makes it a path before anything else is considered. ChoosePort filters the listed ports through
 * Matching and hands the result to OneOf, which accepts exactly one device. When several match,
 * the message offers selectors that UniqueLocationSelector has tested against the same list.
 */
#include "serial/port_selector.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "serial/com_name.h"
#include "serial/system_text.h"

namespace halvane {
namespace {

constexpr char kSerialKey[] = "serial=";
constexpr char kLocationKey[] = "location=";
constexpr std::size_t kSelectorShownLimit = 256;  // characters

bool SameNoCase(const std::string& a, const std::string& b) {
    // The form of std::equal with both ends also compares lengths, so a prefix does not pass as
    // equal.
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
        // Two COM names of one device count once, and the first in the list stands for it. Ports
        // with an empty key are never merged, since nothing shows that they are the same.
        const bool seen = std::any_of(found.begin(), found.end(), [&port](const PortIdentity* p) {
            return !port.deviceKey.empty() && p->deviceKey == port.deviceKey;
        });
        if (!seen) found.push_back(&port);
    }
    return found;
}

// The adapter's place, or one interface's place on a multi-port adapter.
bool AtLocation(const PortIdentity& port, const std::string& location) {
    return (port.location && SameNoCase(*port.location, location)) ||
           (port.interfaceLocation && SameNoCase(*port.interfaceLocation, location));
}

// `selector` as the refusals show it: one line, no control characters.
std::string Shown(const std::string& selector) {
    return ShownSystemText(selector, kSelectorShownLimit);
}

// `several`: what the ports found have in common. Each is then named by a
// selector that chooses it alone, else by its COM name.
PortChoice OneOf(const std::string& selector, const std::vector<PortIdentity>& ports,
                 const std::vector<const PortIdentity*>& found, const std::string& none,
                 const std::string& several) {
    // The first member is the chosen port, the second the refusal; just one of them is filled in.
    if (found.size() == 1) return {found.front()->port, {}};
    if (found.empty()) return {{}, Shown(selector) + ": " + none};
    std::string names;
    for (const PortIdentity* port : found) {
        // Checked against all ports, not only those found, so the selector offered will choose
        // this device when typed back.
        const std::optional<std::string> unique = UniqueLocationSelector(*port, ports);
        names +=
            (names.empty() ? "" : ", ") + (unique ? *unique + " (" + port->port + ")" : port->port);
    }
    return {{},
            Shown(selector) + ": " + std::to_string(found.size()) + " ports " + several +
                "; name one of them instead: " + names + "."};
}

}  // namespace

std::optional<std::string> UniqueLocationSelector(const PortIdentity& port,
                                                  const std::vector<PortIdentity>& ports) {
    // The shorter adapter location is tried first. On a two-channel adapter at 1-2.3 it matches
    // both ports, so the first channel gets location=1-2.3:1.0 instead. No result when neither
    // place is known or unique.
    for (const std::optional<std::string>& place : {port.location, port.interfaceLocation}) {
        if (!place) continue;
        const auto found =
            Matching(ports, [&place](const PortIdentity& p) { return AtLocation(p, *place); });
        if (found.size() == 1) return std::string(kLocationKey) + *place;
    }
    return std::nullopt;
}

bool IsDevicePathSelector(const std::string& selector) {
    return selector.find_first_of("/\\") != std::string::npos;
}

std::optional<std::string> SelectorProblem(const std::string& selector) {
    // First, because a path may itself contain an equals sign or begin like a key. Whether the
    // device exists is left to ChoosePort.
    if (IsDevicePathSelector(selector)) return std::nullopt;
    if (HasKey(selector, kSerialKey)) {
        // sizeof counts the terminator, so one less is the key's length: 7 for serial=. A selector
        // no longer than that has no value after the key.
        if (selector.size() > sizeof kSerialKey - 1) return std::nullopt;
        return Shown(selector) + ": give the adapter's USB serial number after serial=.";
    }
    if (HasKey(selector, kLocationKey)) {
        if (selector.size() > sizeof kLocationKey - 1) return std::nullopt;
        return Shown(selector) +
               ": give the adapter's place on the USB hubs after location=, as halvane-cli "
               "ports shows it.";
    }
    if (ComNumber(selector) != 0) return std::nullopt;
    return Shown(selector) +
           ": not a port; name one by its COM name (COM1 to COM256), its device, "
           "serial=SERIAL or location=LOCATION.";
}

// Tells whether ChoosePort will look at the list of ports. For a plain name it does not, so the
// list need not be gathered.
bool SelectorNeedsPorts(const std::string& selector) {
    return IsDevicePathSelector(selector) || selector.find('=') != std::string::npos;
}

PortChoice ChoosePort(const std::string& selector, const std::vector<PortIdentity>& ports,
                      const std::string& deviceKey) {
    if (IsDevicePathSelector(selector)) {
        // Refused before matching: an empty key would otherwise equal that of every listed port
        // that has no device.
        if (deviceKey.empty()) return {{}, Shown(selector) + ": no such serial device."};
        return OneOf(
            selector, ports,
            Matching(ports,
                     [&deviceKey](const PortIdentity& p) { return p.deviceKey == deviceKey; }),
            "no COM port leads to this device.", "lead to this device");
    }
    // Catches an unknown key or a missing value, so the branches below can count on a value after
    // the key.
    if (selector.find('=') != std::string::npos) {
        if (auto problem = SelectorProblem(selector)) return {{}, std::move(*problem)};
    }
    if (HasKey(selector, kSerialKey)) {
        const std::string serial = selector.substr(sizeof kSerialKey - 1);
        // Windows spells serial numbers in capitals.
        return OneOf(selector, ports,
                     Matching(ports,
                              [&serial](const PortIdentity& p) {
                                  return p.serial && SameNoCase(*p.serial, serial);
                              }),
                     "no port has an adapter with this serial number.", "have this serial number");
    }
    if (HasKey(selector, kLocationKey)) {
        const std::string location = selector.substr(sizeof kLocationKey - 1);
        return OneOf(
            selector, ports,
            Matching(ports, [&location](const PortIdentity& p) { return AtLocation(p, location); }),
            "no port has an adapter at this location.", "are at this location");
    }
    // A plain name is returned as typed, neither checked against the list nor passed through
    // SelectorProblem.
    return {selector, {}};
}

}  // namespace halvane
