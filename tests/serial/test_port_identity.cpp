// What the ports are, read from a folder shaped like sysfs: the device number of
// a pseudo-terminal leads to a USB adapter, a port of the machine or nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "serial/port_identity.h"
#include "serial/system_text.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/pty.h"

namespace halvane {
namespace {

using test::FakeSysfs;
using test::FakeUsbAdapter;
using test::Pty;
using test::TempPortDir;

class PortIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ports.Link("COM33", usb.DevicePath());
        ports.Link("COM1", builtIn.DevicePath());
        ports.Link("COM5", plain.DevicePath());
        ports.Link("COM9", ports.Path() + "/gone");
    }

    TempPortDir ports;
    FakeSysfs sysfs;
    Pty usb;
    Pty builtIn;
    Pty plain;
};

TEST_F(PortIdentityTest, AUsbAdapterIsFoundByItsDeviceNumber) {
    FakeUsbAdapter ftdi;
    ftdi.serial = "A50285BI";
    const std::string byId = sysfs.AddUsbAdapter(usb.DevicePath(), ftdi);
    // The adapter's interface carries no serial number; its hub would, if it
    // were taken for the adapter.
    sysfs.Write(sysfs.UsbDevice("1-2").substr(sysfs.Root().size() + 1) + "/serial", "HUB\n");

    const PortIdentity port = DescribePort("COM33");
    EXPECT_EQ(port.port, "COM33");
    EXPECT_EQ(port.device, usb.DevicePath());
    EXPECT_EQ(port.vid, 0x0403);
    EXPECT_EQ(port.pid, 0x6001);
    EXPECT_EQ(port.manufacturer, "FTDI");
    EXPECT_EQ(port.product, "FT232R USB UART");
    EXPECT_EQ(port.serial, "A50285BI");
    EXPECT_EQ(port.location, "1-2.3");
    EXPECT_EQ(port.interfaceNumber, 0);
    EXPECT_EQ(port.interfaceLocation, "1-2.3:1.0");
    EXPECT_EQ(port.description, "USB serial port (ftdi_sio)");
    EXPECT_EQ(port.byId, byId);
    EXPECT_EQ(port.byPath,
              sysfs.Root() + "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2.3:1.0-port0");
    EXPECT_EQ(port.deviceKey, DeviceKeyOfPath(usb.DevicePath()));
    EXPECT_EQ(DeviceKeyOfPath(byId), port.deviceKey);
    EXPECT_EQ(PortShortDescription(port), "FT232R USB UART");
}

TEST_F(PortIdentityTest, OtherPortsSayWhatTheyAre) {
    sysfs.AddBuiltInPort(builtIn.DevicePath(), "ttyS0");
    const std::vector<PortIdentity> list = DescribePorts({"COM1", "COM5", "COM9"});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].description, "built-in serial port (8250)");
    EXPECT_EQ(PortShortDescription(list[0]), "built-in serial port (8250)");
    // A pseudo-terminal is not in sysfs at all.
    EXPECT_EQ(list[1].description, "pseudo-terminal");
    // A name that leads nowhere keeps its name and path, and nothing more.
    EXPECT_EQ(list[2].port, "COM9");
    EXPECT_EQ(list[2].device, ports.Path() + "/gone");
    EXPECT_EQ(list[2].description, std::nullopt);
    EXPECT_EQ(list[2].deviceKey, "");
    for (const PortIdentity& port : list) {
        SCOPED_TRACE(port.port);
        EXPECT_FALSE(port.vid || port.pid || port.serial || port.location || port.manufacturer ||
                     port.product || port.byId || port.byPath);
    }
}

// Two names of one device have one key, whatever links lead there; a name that
// leads to a plain file or nowhere has none.
TEST_F(PortIdentityTest, AComNameHasItsDevicesKey) {
    ports.Link("COM34", ports.Path() + "/COM33");
    std::ofstream(ports.Path() + "/file") << "x";
    ports.Link("COM6", ports.Path() + "/file");
    const std::string key = DescribePort("COM33").deviceKey;
    ASSERT_NE(key, "");
    EXPECT_EQ(PortDeviceKey("COM33"), key);
    EXPECT_EQ(PortDeviceKey("COM34"), key);
    EXPECT_NE(PortDeviceKey("COM5"), key);
    EXPECT_EQ(PortDeviceKey("COM6"), "");
    EXPECT_EQ(PortDeviceKey("COM9"), "");
}

TEST_F(PortIdentityTest, APortWithoutAUartSaysSo) {
    sysfs.AddBuiltInPort(builtIn.DevicePath(), "ttyS3", 0);
    EXPECT_EQ(DescribePort("COM1").description, "built-in serial port (8250), no UART found");
}

// The adapter's strings come from its maker: they cannot reach a terminal as
// control sequences, nor run on for pages; a FIFO in place of one is not waited on.
TEST_F(PortIdentityTest, TheAdaptersStringsAreMadeFitToShow) {
    FakeUsbAdapter odd;
    odd.serial = "S1";
    sysfs.AddUsbAdapter(usb.DevicePath(), odd);
    const std::string dir = sysfs.UsbDevice("1-2.3").substr(sysfs.Root().size() + 1);
    sysfs.Write(dir + "/product",
                "\x1b]0;owned\x07"
                "Adapter\xC2\x9B 2J\xFF\n");
    sysfs.Write(dir + "/serial", std::string(400, 'S'));
    std::filesystem::remove(sysfs.Root() + "/" + dir + "/manufacturer");
    ASSERT_EQ(::mkfifo((sysfs.Root() + "/" + dir + "/manufacturer").c_str(), 0600), 0);
    sysfs.Write(dir + "/idProduct", "60x1\n");

    const PortIdentity port = DescribePort("COM33");
    EXPECT_EQ(port.product, "]0;owned Adapter 2J\xEF\xBF\xBD");
    EXPECT_EQ(port.serial, std::string(kSystemTextLimit, 'S'));
    EXPECT_EQ(port.manufacturer, std::nullopt);
    EXPECT_EQ(port.pid, std::nullopt);
    EXPECT_EQ(port.vid, 0x0403);
}

TEST(SystemText, IsOneLineOfPrintableUtf8) {
    const struct {
        std::string raw;
        std::string shown;
    } cases[] = {
        {"FT232R USB UART\n", "FT232R USB UART"},
        {"  two\t\twords \r\n", "two words"},
        {"Ger\xC3\xA4t", "Ger\xC3\xA4t"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"a\x7F\xC2\x85z", "a z"},
        {"\x1b[2J", "[2J"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ShownSystemText(c.raw), c.shown) << c.raw;
    EXPECT_EQ(ShownSystemText("\xC3\xA4\xC3\xA4\xC3\xA4", 2), "\xC3\xA4\xC3\xA4");
}

}  // namespace
}  // namespace halvane
