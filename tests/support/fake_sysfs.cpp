/*
 * Builds folders, attribute files and symbolic links below Root() in the layout of /sys and
 * /dev/serial, so that a terminal's device number leads to a made-up port. Both Add functions make
 * a tty folder and link to it from sys/dev/char under that number. AddUsbAdapter finds its place
 * through UsbDevice and also adds the links in dev/serial; AddBuiltInPort stays within sysfs. The
 * device passed in has to exist, as its number is read from it.
 */
#include "tests/support/fake_sysfs.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace halvane::test {
namespace {

namespace fs = std::filesystem;

// Uses st_rdev, the device the node stands for, not st_dev, the file system it lies on. Major 136
// and minor 3 give "136:3".
std::string DeviceNumber(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) throw std::runtime_error("no device " + device);
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

// A link as sysfs makes them: relative to the folder it lies in.
void RelativeLink(const fs::path& at, const fs::path& target) {
    // A link at a/b/driver to a/c holds ../c. The target may still be missing, but a second link
    // at the same place throws.
    fs::create_directories(at.parent_path());
    fs::create_symlink(fs::relative(target, at.parent_path()), at);
}

// Ends the value with a newline, which Write does not add. An existing file is overwritten, so
// adapters below one hub can each write the hub's files.
void Attribute(const fs::path& dir, const std::string& name, const std::string& value) {
    fs::create_directories(dir);
    std::ofstream(dir / name) << value << '\n';
}

std::string Hex(int value) {
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

const char kController[] = "sys/devices/pci0000:00/0000:00:14.0";

}  // namespace

void FakeSysfs::Write(const std::string& path, const std::string& text) const {
    const fs::path at = fs::path(Root()) / path;
    fs::create_directories(at.parent_path());
    std::ofstream(at, std::ios::binary) << text;
}

// Only works out the path and creates nothing. For 1-2.3.4 the loop adds 1-2 and 1-2.3 below usb1,
// and the last step adds 1-2.3.4 itself.
std::string FakeSysfs::UsbDevice(const std::string& location) const {
    const auto dash = location.find('-');
    fs::path dir = fs::path(Root()) / kController / ("usb" + location.substr(0, dash));
    // 1-2.3 hangs from the hub 1-2, which hangs from the root hub usb1.
    for (std::size_t dot = location.find('.', dash); dot != std::string::npos;
         dot = location.find('.', dot + 1)) {
        dir /= location.substr(0, dot);
    }
    return (dir / location).string();
}

std::string FakeSysfs::AddUsbAdapter(const std::string& device, const FakeUsbAdapter& adapter) {
    const fs::path root = Root();
    const fs::path usb = UsbDevice(adapter.location);
    // Every hub above has ids of its own: the adapter's are the nearest.
    for (fs::path hub = usb.parent_path(); hub != root / kController; hub = hub.parent_path()) {
        Attribute(hub, "idVendor", "05e3");
        Attribute(hub, "idProduct", "0608");
        Attribute(hub, "product", "USB2.0 Hub");
    }
    Attribute(usb, "idVendor", adapter.vid);
    Attribute(usb, "idProduct", adapter.pid);
    Attribute(usb, "manufacturer", adapter.manufacturer);
    Attribute(usb, "product", adapter.product);
    // Without a serial number the file is absent, not empty.
    if (!adapter.serial.empty()) Attribute(usb, "serial", adapter.serial);
    // Two hex digits in the attribute and the by-id name, but decimal in the folder name:
    // interface 10 is "0a" here and :1.10 there.
    const std::string interfaceNumber =
        (adapter.interface < 16 ? "0" : "") + Hex(adapter.interface);
    const fs::path interface = usb / (adapter.location + ":1." + std::to_string(adapter.interface));
    Attribute(interface, "bInterfaceNumber", interfaceNumber);
    RelativeLink(interface / "driver", root / "sys/bus/usb/drivers" / adapter.driver);
    fs::create_directories(root / "sys/bus/usb/drivers" / adapter.driver);
    const std::string number = DeviceNumber(device);
    const fs::path tty = interface / adapter.tty / "tty" / adapter.tty;
    Attribute(tty, "dev", number);
    RelativeLink(root / "sys/dev/char" / number, tty);

    // The part after the dash: 1-2.3 gives 2.3, and the by-path name becomes
    // pci-0000:00:14.0-usb-0:2.3:1.0-port0.
    const std::string ports = adapter.location.substr(adapter.location.find('-') + 1);
    // As udev names them, blanks made underscores; of two adapters with one
    // serial number the first keeps the by-id link.
    std::string name = "usb-" + adapter.manufacturer + "_" + adapter.product + "_" +
                       adapter.serial + "-if" + interfaceNumber + "-port0";
    std::replace(name.begin(), name.end(), ' ', '_');
    const fs::path byId = root / "dev/serial/by-id" / name;
    fs::create_directories(byId.parent_path());
    // Tests for the link itself, since exists() would follow it and miss one whose terminal has
    // gone. When the link is kept, the returned path leads to the earlier device.
    if (!fs::is_symlink(byId)) fs::create_symlink(device, byId);
    const fs::path byPath =
        root / "dev/serial/by-path" /
        ("pci-0000:00:14.0-usb-0:" + ports + ":1." + std::to_string(adapter.interface) + "-port0");
    fs::create_directories(byPath.parent_path());
    fs::create_symlink(device, byPath);
    return byId.string();
}

// Works once per root: the folders are the same for every call, so a second one throws at the
// first link.
void FakeSysfs::AddBuiltInPort(const std::string& device, const std::string& tty, int type) {
    const fs::path root = Root();
    const fs::path pnp = root / "sys/devices/pnp0/00:05";
    const fs::path port = pnp / "00:05:0/00:05:0.0";
    fs::create_directories(port);
    fs::create_directories(root / "sys/bus/pnp/drivers/serial");
    fs::create_directories(root / "sys/bus/serial-base/drivers/port");
    RelativeLink(pnp / "subsystem", root / "sys/bus/pnp");
    RelativeLink(pnp / "driver", root / "sys/bus/pnp/drivers/serial");
    // The tty lies below two serial-base levels inside the PNP device, so a walk upwards meets
    // those subsystems before it reaches pnp.
    RelativeLink(pnp / "00:05:0/subsystem", root / "sys/bus/serial-base");
    RelativeLink(port / "subsystem", root / "sys/bus/serial-base");
    RelativeLink(port / "driver", root / "sys/bus/serial-base/drivers/port");
    const fs::path dir = port / "tty" / tty;
    const std::string number = DeviceNumber(device);
    Attribute(dir, "dev", number);
    Attribute(dir, "type", std::to_string(type));
    RelativeLink(dir / "device", port);
    RelativeLink(root / "sys/dev/char" / number, dir);
}

}  // namespace halvane::test
