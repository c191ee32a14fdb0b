#include "serial/port_identity.h"

namespace halvane {

std::string PortShortDescription(const PortIdentity& identity) {
    if (identity.product) return *identity.product;
    if (identity.manufacturer) return *identity.manufacturer;
    if (identity.description) return *identity.description;
    return {};
}

std::vector<PortIdentity> DescribePorts(const std::vector<std::string>& coms) {
    std::vector<PortIdentity> identities;
    identities.reserve(coms.size());
    for (const std::string& com : coms) identities.push_back(DescribePort(com));
    return identities;
}

}  // namespace halvane
