// The Win32 port system on the ports Wine offers: the simulated instrument's COM
// port when HALVANE_TEST_COM names it, and names that lead nowhere.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "serial/comm.h"
#include "serial/port_names.h"
#include "serial/port_system.h"
#include "serial/system_ports_win32.h"
#include "tests/support/listed_ports.h"

namespace halvane {
namespace {

using test::ListedPorts;

// The simulator's port, or nothing when the run has none.
std::string SimulatorPort() {
    const char* name = std::getenv("HALVANE_TEST_COM");
    return name != nullptr ? name : "";
}

TEST(Win32PortTest, MissingPortFailsToOpenAndSaysWhy) {
    const PortOpenResult missing = CommOpen("COM250");
    EXPECT_FALSE(missing.Opened());
    EXPECT_EQ(CommGetStatus(), COMM_OPEN_FAILED);
    EXPECT_EQ(missing.handle, INVALID_COMM_HANDLE);
    EXPECT_FALSE(missing.reason.empty());
    EXPECT_EQ(CommIsOpen(), 0);
}

TEST(Win32PortTest, NamesThatAreNoPlainDeviceAreRefusedWithoutOpening) {
    for (const char* name : {"COM3\\..\\C:", "COM3/x", "ABC:5"}) {
        const PortOpenResult refused = CurrentPortSystem().Open(std::string("\\\\.\\") + name);
        EXPECT_EQ(refused.handle, INVALID_COMM_HANDLE) << name;
        EXPECT_EQ(refused.error, PortOpenError::NotFound) << name;
        EXPECT_FALSE(ResolvePortName(name).has_value()) << name;
    }
}

TEST(Win32PortTest, TheListIsTheSystemsTableOfSerialPorts) {
    std::vector<std::string> table;
    for (const SystemSerialPort& port : SystemSerialPorts()) table.push_back(port.name);
    std::vector<std::string> listed = ListedPorts();
    for (const std::string& name : listed) {
        EXPECT_NE(std::find(table.begin(), table.end(), name), table.end()) << name;
    }
    if (SimulatorPort().empty()) GTEST_SKIP() << "no simulated instrument in this run";
    EXPECT_NE(std::find(listed.begin(), listed.end(), SimulatorPort()), listed.end());
    EXPECT_FALSE(PortDevicePath(SimulatorPort()).empty());
}

TEST(Win32PortTest, OpenPortTalksHeldPortIsInUseAndLeftOffTheList) {
    const std::string name = SimulatorPort();
    if (name.empty()) GTEST_SKIP() << "no simulated instrument in this run";
    const PortOpenResult opened = CommOpen(name);
    ASSERT_TRUE(opened.Opened()) << opened.reason;
    const CommHandle port = opened.handle;
    ASSERT_EQ(CommSetTimeout(port, 2000), 0);

    // A second open of the same port is refused as in use, and the list, made
    // without opening anything, leaves the held port out.
    EXPECT_FALSE(CommOpen(name).Opened());
    EXPECT_EQ(CommGetStatus(), COMM_IN_USE);
    const std::vector<std::string> listed = ListedPorts();
    EXPECT_EQ(std::find(listed.begin(), listed.end(), name), listed.end());

    const std::uint8_t menu = '1';
    ASSERT_EQ(CommWrite(port, &menu, 1), 0);
    std::string reply;
    for (int i = 0; i < 50 && reply.find("QZ305 Bootloader Menu") == std::string::npos; ++i) {
        std::uint8_t buffer[256];
        std::int32_t got = 0;
        const int r = CommReadTimed(port, buffer, sizeof buffer, got, 10, 200);
        ASSERT_NE(r, 1);
        if (r == 0) reply.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(got));
    }
    EXPECT_NE(reply.find("QZ305 Bootloader Menu"), std::string::npos) << reply;

    EXPECT_EQ(CommClose(port), 0);
    EXPECT_EQ(CommIsOpen(), 0);
    // Given back: it opens again.
    const PortOpenResult again = CommOpen(name);
    ASSERT_TRUE(again.Opened()) << again.reason;
    EXPECT_EQ(CommClose(again.handle), 0);
}

}  // namespace
}  // namespace halvane
