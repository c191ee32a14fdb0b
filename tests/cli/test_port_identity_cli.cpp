// Ports told apart by what stays the same: halvane-cli ports names each USB
// adapter, and --port finds an instrument by its adapter's serial number,
// location or /dev/serial link. The adapters live in a folder shaped like sysfs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/instruments.h"
#include "tests/sim/sim_support.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/process.h"

namespace halvane {
namespace {

// Keys in the order written.
using json = nlohmann::ordered_json;
using test::FakeSysfs;
using test::FakeUsbAdapter;
using test::Outcome;
using test::RunProgram;

// Sets the three values that tell one adapter from another and leaves the other fields at
// FakeUsbAdapter's defaults. Tests that need a different model overwrite those fields on the
// returned copy.
FakeUsbAdapter Ftdi(const std::string& serial, const std::string& location,
                    const std::string& tty) {
    FakeUsbAdapter a;
    a.serial = serial;
    a.location = location;
    a.tty = tty;
    return a;
}

// Two simulated instruments, COM3 and COM4, behind two FTDI adapters.
class PortIdentityCli : public ::testing::Test {
protected:
    // The instruments must start before the adapters are added, because Device() reads the
    // terminal path from a running simulator and AddUsbAdapter ties the identity to that path.
    void SetUp() override {
        sim::Options o = test::SimFixture::Fast();
        o.portDir = fixture.ports.Path();
        o.flashDir = fixture.files / "flash";
        // Numbering starts here, so two instruments become COM3 and COM4, the names the expected
        // texts spell out.
        o.com = 3;
        instruments = sim::StartInstruments(o, 2);
        // The returned path serves twice: as the expected byId value, and in one case as the
        // argument to --port.
        byId3 = sysfs.AddUsbAdapter(Device(0), Ftdi("A50285BI", "1-2.3", "ttyUSB0"));
        byId4 = sysfs.AddUsbAdapter(Device(1), Ftdi("A9K3XQ2F", "1-2.4", "ttyUSB1"));
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before a test starts the program.
        std::ofstream(fixture.files / "test.ini")
            << "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n"
               "[Timeout]\ntime1=1500\n";
    }

    // Index 0 is COM3 and 1 is COM4. The subscript is unchecked, so i must be one of these.
    const std::string& Device(int i) const { return instruments[i]->DevicePath(); }
    // A device as the tables show it: as wide as the longer of the two paths
    // (/dev/pts/7 beside /dev/pts/10).
    std::string DeviceColumn(int i) const {
        // With /dev/pts/7 (10 characters) and /dev/pts/10 (11), the width is 11 and the first path
        // gets one space. The width is never below either size, so the unsigned subtraction cannot
        // wrap.
        const std::size_t width = std::max(Device(0).size(), Device(1).size());
        return Device(i) + std::string(width - Device(i).size(), ' ');
    }

    // Takes the arguments by value so that the program's path can go in front. HALVANE_HISTORY
    // puts the upgrade records in the fixture's folder, where the last test reads them back.
    Outcome Cli(std::vector<std::string> args) const {
        args.insert(args.begin(), HALVANE_CLI_PATH);
        return RunProgram(args, fixture.files.Path(),
                          {{"HALVANE_HISTORY", fixture.files / "history.jsonl"}});
    }

    Outcome Identify(const std::string& port) const {
        return Cli({"identify", "--port", port, "--ini", fixture.files / "test.ini"});
    }

    // The closing newline is part of the match, so a longer number that merely begins with these
    // digits does not pass.
    static std::string SerialLine(const std::string& serial) {
        return "Serial No.: " + serial + "\n";
    }

    // Members are destroyed in reverse order, so the instruments go before the fixture whose port
    // and flash folders they were started with. Keep the fixture declared first.
    test::SimFixture fixture;
    FakeSysfs sysfs;
    std::vector<std::unique_ptr<sim::Simulator>> instruments;
    std::string byId3;
    std::string byId4;
};

TEST_F(PortIdentityCli, PortsNamesEachAdapterForPeopleAndPrograms) {
    const Outcome r = Cli({"ports", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Text that is not JSON makes parse throw, which fails the test. The size check below it must
    // stay an ASSERT, since the loop indexes both entries.
    const json ports = json::parse(r.out);
    ASSERT_TRUE(ports.is_array());
    ASSERT_EQ(ports.size(), 2u) << r.out;
    // The by-path name repeats the part of the location after the dash: 1-2.3 appears as 0:2.3,
    // followed by configuration 1 and interface 0.
    const struct {
        std::string port, serial, location, byId, byPath;
    } expected[] = {
        {"COM3", "A50285BI", "1-2.3", byId3,
         sysfs.Root() + "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2.3:1.0-port0"},
        {"COM4", "A9K3XQ2F", "1-2.4", byId4,
         sysfs.Root() + "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2.4:1.0-port0"},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].port);
        const json& p = ports[i];
        std::vector<std::string> keys;
        for (const auto& item : p.items()) keys.push_back(item.key());
        // Compares names and order together, which works because ordered_json keeps keys as
        // written. A field added to the program's output has to be added here in the same place.
        EXPECT_EQ(keys, (std::vector<std::string>{"port", "device", "description", "manufacturer",
                                                  "product", "vid", "pid", "serial", "location",
                                                  "interface", "byId", "byPath"}));
        EXPECT_EQ(p["port"], expected[i].port);
        EXPECT_EQ(p["device"], Device(static_cast<int>(i)));
        EXPECT_EQ(p["vid"], "0403");
        EXPECT_EQ(p["pid"], "6001");
        EXPECT_EQ(p["product"], "FT232R USB UART");
        EXPECT_EQ(p["manufacturer"], "FTDI");
        EXPECT_EQ(p["description"], "USB serial port (ftdi_sio)");
        EXPECT_EQ(p["serial"], expected[i].serial);
        EXPECT_EQ(p["location"], expected[i].location);
        // The interface is a number, while vid and pid are strings, which keeps the leading zero
        // of 0403.
        EXPECT_EQ(p["interface"], 0);
        EXPECT_EQ(p["byId"], expected[i].byId);
        EXPECT_EQ(p["byPath"], expected[i].byPath);
    }

    // For people: aligned columns, in the words --port takes.
    const Outcome text = Cli({"ports"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "COM3\t" + DeviceColumn(0) +
                            "  FT232R USB UART (FTDI)  serial=A50285BI  location=1-2.3\n" +
                            "COM4\t" + DeviceColumn(1) +
                            "  FT232R USB UART (FTDI)  serial=A9K3XQ2F  location=1-2.4\n");
}

TEST_F(PortIdentityCli, UnknownFieldsAreNull) {
    // Removes the adapters' identity after SetUp but leaves the ports folder and the terminals, so
    // both ports are still listed.
    std::filesystem::remove_all(sysfs.Root() + "/sys");
    std::filesystem::remove_all(sysfs.Root() + "/dev");
    const Outcome r = Cli({"ports", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json ports = json::parse(r.out);
    ASSERT_EQ(ports.size(), 2u) << r.out;
    EXPECT_EQ(ports[0]["description"], "pseudo-terminal");
    for (const char* key : {"manufacturer", "product", "vid", "pid", "serial", "location",
                            "interface", "byId", "byPath"}) {
        // The array is const, so the subscript cannot add a key that is absent. The program has to
        // write the key with a null value, not leave it out.
        EXPECT_TRUE(ports[0][key].is_null()) << key;
    }
    // Without a USB identity a port is listed as it always was.
    const Outcome text = Cli({"ports"});
    // Uses Device and not DeviceColumn: with nothing after the path there is no padding, even when
    // the two paths differ in length.
    EXPECT_EQ(text.out, "COM3\t" + Device(0) + "\nCOM4\t" + Device(1) + "\n");
}

// The first instrument answers with 23051234 and the second with 23051235, so the number printed
// proves which one was reached. The lower-case a50285bi must still find A50285BI.
TEST_F(PortIdentityCli, IdentifyReachesTheInstrumentBehindTheAdapterNamed) {
    const struct {
        std::string port;
        std::string serial;
    } cases[] = {
        {"serial=A9K3XQ2F", "23051235"},
        {"serial=a50285bi", "23051234"},
        {"location=1-2.3", "23051234"},
        {"location=1-2.4", "23051235"},
        {byId4, "23051235"},
        {Device(0), "23051234"},
        {"COM4", "23051235"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const Outcome r = Identify(c.port);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(SerialLine(c.serial)), std::string::npos) << r.out;
    }
}

// A selector that names no port, or two, is a usage error that shows the ports
// there are, so that the technician can pick the right one.
TEST_F(PortIdentityCli, ASelectorThatNamesNoPortListsThePortsThereAre) {
    // Compared whole in the first two refusals. The third checks just the heading, because by then
    // COM5 has joined the list.
    const std::string list =
        "The ports there are:\n"
        "  COM3\t" +
        DeviceColumn(0) +
        "  FT232R USB UART (FTDI)  serial=A50285BI  location=1-2.3\n"
        "  COM4\t" +
        DeviceColumn(1) + "  FT232R USB UART (FTDI)  serial=A9K3XQ2F  location=1-2.4\n";
    const Outcome none = Identify("serial=A0000000");
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err,
              "--port serial=A0000000: no port has an adapter with this serial number.\n" + list);

    // One good port does not save the command: the second selector fails and the whole upgrade is
    // refused. No x.mot was created, yet the message is about the port, so the selector is
    // reported first.
    const Outcome gone = Cli({"upgrade", "--port", "COM3", "--port", "location=9-9", "--ini",
                              fixture.files / "test.ini", "--main", fixture.files / "x.mot"});
    EXPECT_EQ(gone.status, 2);
    EXPECT_EQ(gone.err, "--port location=9-9: no port has an adapter at this location.\n" + list);

    // A second adapter with the same serial number (a cloned EEPROM).
    test::Pty clone;
    // The link makes the terminal a port and the sysfs entry gives it an identity; the duplicate
    // needs both. Its location differs, so the refusal can offer 1-2.4 and 1-2.5 as distinct
    // choices.
    fixture.ports.Link("COM5", clone.DevicePath());
    sysfs.AddUsbAdapter(clone.DevicePath(), Ftdi("A9K3XQ2F", "1-2.5", "ttyUSB2"));
    const Outcome two = Identify("serial=A9K3XQ2F");
    EXPECT_EQ(two.status, 2);
    EXPECT_TRUE(
        two.err.starts_with("--port serial=A9K3XQ2F: 2 ports have this serial number; "
                            "name one of them instead: location=1-2.4 (COM4), "
                            "location=1-2.5 (COM5).\n"
                            "The ports there are:\n"))
        << two.err;
}

// An FT2232: one device, one serial number, one location, a tty on each of its
// two interfaces. Each channel is chosen by its interface's place; the
// adapter's serial number or place alone names both, and the refusal says how
// to name each.
TEST_F(PortIdentityCli, TheChannelsOfOneAdapterAreChosenApartByLocation) {
    // Clears the adapters SetUp added, so that each terminal is described by the dual adapter
    // alone.
    std::filesystem::remove_all(sysfs.Root() + "/sys");
    std::filesystem::remove_all(sysfs.Root() + "/dev");
    for (int channel = 0; channel < 2; ++channel) {
        FakeUsbAdapter dual = Ftdi("FT2X9QAB", "1-2.3", "ttyUSB" + std::to_string(channel));
        dual.pid = "6010";
        dual.product = "Dual RS232-HS";
        dual.interface = channel;
        sysfs.AddUsbAdapter(Device(channel), dual);
    }

    const Outcome listed = Cli({"ports", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const json ports = json::parse(listed.out);
    ASSERT_EQ(ports.size(), 2u) << listed.out;
    for (int i = 0; i < 2; ++i) {
        // JSON keeps location and interface as separate fields. The text listing below joins them,
        // so 1-2.3 with interface 1 becomes 1-2.3:1.1.
        EXPECT_EQ(ports[i]["location"], "1-2.3");
        EXPECT_EQ(ports[i]["serial"], "FT2X9QAB");
        EXPECT_EQ(ports[i]["interface"], i);
    }
    const Outcome text = Cli({"ports"});
    EXPECT_EQ(text.out, "COM3\t" + DeviceColumn(0) +
                            "  Dual RS232-HS (FTDI)  serial=FT2X9QAB  location=1-2.3:1.0\n" +
                            "COM4\t" + DeviceColumn(1) +
                            "  Dual RS232-HS (FTDI)  serial=FT2X9QAB  location=1-2.3:1.1\n");

    for (const auto& [port, serial] :
         {std::pair<std::string, std::string>{"location=1-2.3:1.1", "23051235"},
          {"location=1-2.3:1.0", "23051234"}}) {
        SCOPED_TRACE(port);
        const Outcome r = Identify(port);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(SerialLine(serial)), std::string::npos) << r.out;
    }
    for (const std::string selector : {"location=1-2.3", "serial=FT2X9QAB"}) {
        SCOPED_TRACE(selector);
        const Outcome r = Identify(selector);
        EXPECT_EQ(r.status, 2);
        // The two selectors are refused with different openings, so just the shared parts of the
        // message are checked.
        EXPECT_NE(r.err.find(": 2 ports "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("; name one of them instead: location=1-2.3:1.0 (COM3), "
                             "location=1-2.3:1.1 (COM4).\n"),
                  std::string::npos)
            << r.err;
    }
}

// An upgrade by serial number and location records, and its summary shows, the
// COM name, the device and the adapter; naming one adapter twice is refused.
TEST_F(PortIdentityCli, UpgradesByAdapterRecordTheAdapter) {
    const test::SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0x8000, 600}}, 4);
    // The two selectors differ as text but lead to the same port, so the duplicate shows only once
    // both are resolved, and the message gives the COM name.
    const Outcome twice = Cli({"upgrade", "--port", "serial=A50285BI", "--port", "location=1-2.3",
                               "--ini", fixture.files / "test.ini", "--main", fw.path});
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.err, "COM3 is named more than once.\n");

    // Named in the reverse of COM order. The summary rows are searched for one by one, so their
    // order is not fixed by this test.
    const Outcome r = Cli({"upgrade", "--port", "location=1-2.4", "--port", "serial=A50285BI",
                           "--ini", fixture.files / "test.ini", "--main", fw.path});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(
        r.out.find("COM4  " + DeviceColumn(1) + "  serial=A9K3XQ2F location=1-2.4  23051235  "),
        std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find("COM3  " + DeviceColumn(0) + "  serial=A50285BI location=1-2.3  23051234  "),
        std::string::npos)
        << r.out;

    std::ifstream history(fixture.files / "history.jsonl");
    int records = 0;
    for (std::string line; std::getline(history, line); ++records) {
        const json record = json::parse(line);
        // Picks the expected values by the port in the record, so the two records may come in
        // either order. A port other than COM3 is held to COM4's values.
        const bool com3 = record["port"] == "COM3";
        EXPECT_EQ(record["device"], Device(com3 ? 0 : 1)) << line;
        EXPECT_EQ(record["adapterSerial"], com3 ? "A50285BI" : "A9K3XQ2F") << line;
        EXPECT_EQ(record["adapterLocation"], com3 ? "1-2.3" : "1-2.4") << line;
    }
    // The refused attempt used the same history file, so a count of two also shows that it wrote
    // no record. It catches an absent file too, for which the loop would check nothing.
    EXPECT_EQ(records, 2);
}

}  // namespace
}  // namespace halvane
