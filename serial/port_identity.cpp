/*
 * Common to the platforms: it picks the words that list a port and turns a COM name into its
 * device key.
 */
#include "serial/port_identity.h"

#include "serial/port_names.h"

namespace halvane {

std::string PortShortDescription(const PortIdentity& identity) {
    if (identity.product) return *identity.product;
    if (identity.manufacturer) return *identity.manufacturer;
    if (identity.description) return *identity.description;
    return {};
}

// Resolves first, so a name without a path gives an empty key with no device lookup.
std::string PortDeviceKey(const std::string& com) {
    const std::optional<std::string> path = ResolvePortName(com);
    return path ? DeviceKeyOfPath(*path) : std::string();
}

}  // namespace halvane
