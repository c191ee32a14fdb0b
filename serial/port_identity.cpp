#include "serial/port_identity.h"

namespace halvane {

std::string PortShortDescription(const PortIdentity& identity) {
    if (identity.product) return *identity.product;
    if (identity.manufacturer) return *identity.manufacturer;
    if (identity.description) return *identity.description;
    return {};
}

}  // namespace halvane
