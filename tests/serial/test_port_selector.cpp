// --port values that name a port by what stays the same, and the ones that name
// none or several.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "serial/com_name.h"
#include "serial/port_selector.h"
#include "serial/usb_instance_id.h"

namespace halvane {
namespace {

// Builds one entry for the table below. Only four fields are set; the rest keep what PortIdentity
// gives them by default. Callers pass std::nullopt for a port that has no adapter behind it, as
// COM1 does, so such a port can match neither a serial= nor a location= selector.
PortIdentity Port(std::string com, std::string key, std::optional<std::string> serial,
                  std::optional<std::string> location) {
    PortIdentity p;
    p.port = std::move(com);
    p.deviceKey = std::move(key);
    p.serial = std::move(serial);
    p.location = std::move(location);
    return p;
}

// One channel of a two-channel adapter: its place is the adapter's.
PortIdentity Channel(std::string com, std::string key, int interface) {
    // Both channels get the same serial number and location, so neither of these can pick one of
    // them. The device key and the interface location are what differ between channels.
    PortIdentity p = Port(std::move(com), std::move(key), "DUAL", "1-5");
    // The cast drops everything above eight bits, so the argument has to stay within 0 to 255.
    p.interfaceNumber = static_cast<std::uint8_t>(interface);
    // Only the last number varies: interface 1 gives "1-5:1.1", the text that a location= selector
    // must match to reach COM41.
    p.interfaceLocation = "1-5:1." + std::to_string(interface);
    return p;
}

// COM7 is the user's own name for the device that is also COM34.
const std::vector<PortIdentity> kPorts = {
    Port("COM1", "4:64", std::nullopt, std::nullopt),
    Port("COM7", "188:1", "FTB", "1-2.4"),
    Port("COM33", "188:0", "FTA", "1-2.3"),
    Port("COM34", "188:1", "FTB", "1-2.4"),
    Port("COM35", "188:2", "DUP", "3-1"),
    Port("COM36", "188:3", "DUP", "3-1"),
    Channel("COM40", "188:4", 0),
    Channel("COM41", "188:5", 1),
};

// Each row expects either a port or a problem, with the other left empty. Matches are counted by
// device key, not by name: serial=FTB fits COM7 and COM34, but both have key 188:1, so one port is
// chosen. serial=DUP fits COM35 and COM36 with keys 188:2 and 188:3, so the choice is refused. The
// refusal offers COM names there, but interface locations for the DUAL channels, which have them.
TEST(PortSelector, ChoosesOnePortOrSaysWhyNot) {
    const struct {
        std::string selector;
        // The key of the device a path selector leads to, handed in so that the rows need no real
        // devices. Key 188:0 finds COM33 in the table. An empty key means the path leads to no
        // serial device, while 166:0 is a device that no entry has, and the two get different
        // messages.
        std::string deviceKey;
        std::string port;
        // The whole message is compared, so a change of wording in the selector code has to be
        // made here too.
        std::string problem;
    } cases[] = {
        // A COM name is taken as it is, there or not.
        {"COM33", "", "COM33", ""},
        {"com99", "", "com99", ""},
        {"serial=FTA", "", "COM33", ""},
        {"serial=fta", "", "COM33", ""},
        {"SERIAL=FTA", "", "COM33", ""},
        // Two names of one device are one port: the first by number.
        {"serial=FTB", "", "COM7", ""},
        {"location=1-2.3", "", "COM33", ""},
        {"location=1-2.4", "", "COM7", ""},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_FTA-if00-port0", "188:0", "COM33", ""},
        {"/dev/ttyS0", "4:64", "COM1", ""},
        {"serial=NONE", "", "", "serial=NONE: no port has an adapter with this serial number."},
        {"serial=DUP", "", "",
         "serial=DUP: 2 ports have this serial number; name one of them instead: COM35, COM36."},
        {"location=3-1", "", "",
         "location=3-1: 2 ports are at this location; name one of them instead: COM35, COM36."},
        // The channels of one adapter: told apart by their interfaces alone.
        {"location=1-5:1.1", "", "COM41", ""},
        {"LOCATION=1-5:1.0", "", "COM40", ""},
        {"location=1-5:1.2", "", "", "location=1-5:1.2: no port has an adapter at this location."},
        {"location=1-5", "", "",
         "location=1-5: 2 ports are at this location; name one of them instead: "
         "location=1-5:1.0 (COM40), location=1-5:1.1 (COM41)."},
        {"serial=DUAL", "", "",
         "serial=DUAL: 2 ports have this serial number; name one of them instead: "
         "location=1-5:1.0 (COM40), location=1-5:1.1 (COM41)."},
        // What the user typed comes back without its control characters.
        {"serial=\x1b[2J\x07X", "", "",
         "serial= [2J X: no port has an adapter with this serial number."},
        {"location=1-2", "", "", "location=1-2: no port has an adapter at this location."},
        {"serial=", "", "", "serial=: give the adapter's USB serial number after serial=."},
        {"location=", "", "",
         "location=: give the adapter's place on the USB hubs after location=, as halvane-cli "
         "ports shows it."},
        {"/dev/ttyUSB9", "", "", "/dev/ttyUSB9: no such serial device."},
        {"/dev/ttyACM0", "166:0", "", "/dev/ttyACM0: no COM port leads to this device."},
        {"vid=0403", "", "",
         "vid=0403: not a port; name one by its COM name (COM1 to COM256), its device, "
         "serial=SERIAL or location=LOCATION."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        const PortChoice choice = ChoosePort(c.selector, kPorts, c.deviceKey);
        // Checked in refused rows as well, where the port must come back empty.
        EXPECT_EQ(choice.port, c.port);
        EXPECT_EQ(choice.problem, c.problem);
    }
}

// What a station would wait for in vain is known before any port is there.
TEST(PortSelector, ASelectorThatCanNeverNameAPortIsToldAtOnce) {
    // The two expectations are separate: serial=A5 has no COM name, yet it may still name a port
    // that is plugged in later, so it is not a problem.
    const struct {
        const char* selector;
        // Expected in capitals, so com256 becomes COM256. Numbers run from 1 to 256 without a
        // leading zero, which is why COM0, COM07 and COM257 have none.
        std::optional<std::string> com;  // its COM name
        bool never;
    } cases[] = {
        {"COM3", "COM3", false},
        {"com256", "COM256", false},
        {"Com7", "COM7", false},
        {"COM0", std::nullopt, true},
        {"COM07", std::nullopt, true},
        {"COM257", std::nullopt, true},
        {"COM", std::nullopt, true},
        {"COM3x", std::nullopt, true},
        {"ttyUSB0", std::nullopt, true},
        {"serial=", std::nullopt, true},
        {"serial=A5", std::nullopt, false},
        {"location=", std::nullopt, true},
        {"location=1-2", std::nullopt, false},
        {"vid=0403", std::nullopt, true},
        {"/dev/serial/by-id/usb-FTDI-if00", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        EXPECT_EQ(CanonicalComName(c.selector), c.com);
        const std::optional<std::string> problem = SelectorProblem(c.selector);
        EXPECT_EQ(problem.has_value(), c.never);
        if (problem) {
            // Searching backwards from position 0 can only match at the very start, so this tests
            // that the message begins with the selector.
            EXPECT_EQ(problem->rfind(std::string(c.selector) + ": ", 0), 0u) << *problem;
        }
    }
    // The loop checks only how a message begins; this pins one complete text.
    EXPECT_EQ(SelectorProblem("ttyUSB0"),
              "ttyUSB0: not a port; name one by its COM name (COM1 to COM256), its device, "
              "serial=SERIAL or location=LOCATION.");
}

TEST(PortSelector, OnlyNamesOtherThanComNamesNeedThePorts) {
    EXPECT_FALSE(SelectorNeedsPorts("COM3"));
    EXPECT_TRUE(SelectorNeedsPorts("serial=X"));
    EXPECT_TRUE(SelectorNeedsPorts("/dev/ttyUSB0"));
    // Escaped here, the selector is \\.\COM3. It counts as a device path although it ends in a COM
    // name, so the port list is needed to resolve it.
    EXPECT_TRUE(SelectorNeedsPorts("\\\\.\\COM3"));
    EXPECT_TRUE(IsDevicePathSelector("\\\\.\\COM3"));
    EXPECT_FALSE(IsDevicePathSelector("location=1-2.3"));
}

// A malformed VID loses the PID too, as VID_04 shows, but a malformed interface part costs only
// the interface: MI_1 still gives both ids. In the FTDIBUS rows the last letter is split off the
// serial number and becomes the interface, so A50285BIA gives A50285BI and 0, and a final B gives
// 1.
TEST(UsbInstanceId, GivesTheIdsAndTheSerialNumberWhereTheIdHoldsThem) {
    const struct {
        std::string id;
        std::optional<std::uint16_t> vid, pid;
        // Absent where the last part holds ampersands, as in 5&2A3B4C5D&0&2, and where it is
        // empty. A short number such as 0001 is still kept as a serial number.
        std::optional<std::string> serial;
        // Zero is a real interface, the first one, so an id that names none must give std::nullopt
        // instead.
        std::optional<std::uint8_t> interface;
    } cases[] = {
        {"USB\\VID_0403&PID_6001\\A50285BI", 0x0403, 0x6001, "A50285BI", std::nullopt},
        {"usb\\vid_2341&pid_0043\\75833353035351E0E1A1", 0x2341, 0x0043, "75833353035351E0E1A1",
         std::nullopt},
        // Made up by Windows for a device without a serial number.
        {"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2", 0x1a86, 0x7523, std::nullopt, std::nullopt},
        // One interface of a composite device: its parent has the number.
        {"USB\\VID_2341&PID_8036&MI_00\\6&3A4B5C6D&0&0000", 0x2341, 0x8036, std::nullopt, 0},
        {"USB\\VID_0403&PID_6010&MI_01\\6&3A4B5C6D&0&0001", 0x0403, 0x6010, std::nullopt, 1},
        {"USB\\VID_0403&PID_6010&MI_1\\6&3A4B5C6D&0&0001", 0x0403, 0x6010, std::nullopt,
         std::nullopt},
        {"USB\\VID_10C4&PID_EA60&REV_0100\\0001", 0x10c4, 0xea60, "0001", std::nullopt},
        // FTDI's own bus appends the channel letter.
        {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", 0x0403, 0x6001, "A50285BI", 0},
        {"FTDIBUS\\VID_0403+PID_6010+FT4Y2ZKQB\\0000", 0x0403, 0x6010, "FT4Y2ZKQ", 1},
        {"FTDIBUS\\VID_0403+PID_6001+5&1F2E3D4C&0&2\\0000", 0x0403, 0x6001, std::nullopt,
         std::nullopt},
        {"USB\\VID_0403&PID_6001\\", 0x0403, 0x6001, std::nullopt, std::nullopt},
        // No USB adapter: nothing.
        {"ACPI\\PNP0501\\1", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"ROOT\\PORTS\\0000", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"USB\\VID_04&PID_6001\\X", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"USB\\VID_04G3&PID_6001\\X", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"USBSTOR\\DISK&VEN_X\\1", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"USB\\VID_0403&PID_6001\\A\x1b[2J", 0x0403, 0x6001, "A [2J", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const UsbInstanceId parsed = ParseUsbInstanceId(c.id);
        EXPECT_EQ(parsed.vid, c.vid);
        EXPECT_EQ(parsed.pid, c.pid);
        EXPECT_EQ(parsed.serial, c.serial);
        EXPECT_EQ(parsed.interfaceNumber, c.interface);
    }
}

}  // namespace
}  // namespace halvane
