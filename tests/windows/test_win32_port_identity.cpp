// What the device manager knows of Wine's ports: the lookup runs, names each
// port that is there, and claims no USB adapter where there is none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "serial/port_identity.h"
#include "serial/port_names.h"
#include "serial/port_selector.h"
#include "serial/system_ports_win32.h"

namespace halvane {
namespace {

TEST(Win32PortIdentity, WinesPortsHaveNoUsbIdentity) {
    std::vector<std::string> names = PresentPortNames();
    for (const SystemSerialPort& port : SystemSerialPorts()) {
        EXPECT_NE(std::find(names.begin(), names.end(), port.name), names.end()) << port.name;
    }
    names.push_back("COM250");  // there is no such port
    const std::vector<PortIdentity> identities = DescribePorts(names);
    ASSERT_EQ(identities.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const PortIdentity& port = identities[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(port.port, names[i]);
        EXPECT_EQ(port.device, PortDevicePath(names[i]));
        EXPECT_FALSE(port.vid || port.pid || port.serial || port.location || port.product ||
                     port.byId || port.byPath);
    }
    EXPECT_EQ(identities.back().deviceKey, "");
    EXPECT_EQ(DescribePort("COM250"), identities.back());

    // A port of Wine's is found by its device path, and one that is missing is not.
    if (const char* com = std::getenv("HALVANE_TEST_COM"); com != nullptr) {
        const std::string path = std::string("\\\\.\\") + com;
        const PortChoice chosen =
            ChoosePort(path, DescribePorts(PresentPortNames()), DeviceKeyOfPath(path));
        EXPECT_EQ(chosen.port, com) << chosen.problem;
    }
    EXPECT_EQ(DeviceKeyOfPath("\\\\.\\COM250"), "");
}

}  // namespace
}  // namespace halvane
