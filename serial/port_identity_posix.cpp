#include "serial/port_identity.h"
#include "serial/port_names.h"

namespace halvane {

PortIdentity DescribePort(const std::string& com) {
    PortIdentity identity;
    identity.port = com;
    identity.device = PortDevicePath(com);
    return identity;
}

std::string DeviceKeyOfPath(const std::string&) {
    return {};
}

}  // namespace halvane
