#include "serial/port_description_posix.h"

#include <sys/sysmacros.h>

#include "serial/system_text.h"

namespace halvane {
namespace {

using sysfs::BaseName;
using sysfs::HexAttribute;
using sysfs::LinkName;
using sysfs::Parent;
using sysfs::TextAttribute;

// USB devices are named by bus and ports (1-2.3), their interfaces by the
// device, configuration and interface (1-2.3:1.0); nothing else is.
bool LooksLikeUsb(const std::string& name, bool interface) {
    const auto dash = name.find('-');
    const auto colon = name.find(':');
    if (dash == std::string::npos || dash == 0 || (colon != std::string::npos) != interface) {
        return false;
    }
    return name.find_first_not_of("0123456789-.:") == std::string::npos;
}

// A USB adapter: the interface that the tty hangs from and the device above it,
// known by their names (1-2.3:1.0 and 1-2.3) and the device by its ids.
bool DescribeUsb(PortIdentity& identity, const std::string& ttyDir, const sysfs::Tree& sys) {
    std::string interface;
    std::string usb;
    for (std::string dir = Parent(ttyDir); dir.size() > sys.top.size() && dir.starts_with(sys.top);
         dir = Parent(dir)) {
        const std::string name = BaseName(dir);
        if (interface.empty() && LooksLikeUsb(name, true)) interface = dir;
        if (LooksLikeUsb(name, false)) {
            usb = dir;
            break;
        }
    }
    if (usb.empty()) return false;
    const std::string below = sys.Below(usb) + "/";
    const int folder = sys.folder.Get();
    identity.vid = HexAttribute<std::uint16_t>(folder, (below + "idVendor").c_str());
    if (!identity.vid) return false;
    identity.pid = HexAttribute<std::uint16_t>(folder, (below + "idProduct").c_str());
    identity.manufacturer = TextAttribute(folder, (below + "manufacturer").c_str());
    identity.product = TextAttribute(folder, (below + "product").c_str());
    identity.serial = TextAttribute(folder, (below + "serial").c_str());
    identity.location = ShownSystemText(BaseName(usb));
    // The interface's driver tells the chip's family (ftdi_sio, cp210x, cdc_acm).
    const bool ownInterface = !interface.empty() && Parent(interface) == usb;
    const std::string driver =
        ownInterface ? ShownSystemText(LinkName(folder, sys.Below(interface) + "/driver"))
                     : std::string();
    if (ownInterface) {
        identity.interfaceNumber = HexAttribute<std::uint8_t>(
            folder, (sys.Below(interface) + "/bInterfaceNumber").c_str());
        const std::string name = ShownSystemText(BaseName(interface));
        if (identity.interfaceNumber && !name.empty()) identity.interfaceLocation = name;
    }
    identity.description =
        driver.empty() ? std::string("USB serial port") : "USB serial port (" + driver + ")";
    return true;
}

// A port of the machine itself or of a card in it: what its driver calls it.
void DescribeBuiltIn(PortIdentity& identity, const std::string& ttyDir, const std::string& top) {
    const std::string link = sysfs::LinkTarget(ttyDir + "/device");
    std::string device = link.empty() ? std::string() : sysfs::Joined(ttyDir, link);
    if (device.empty() || !device.starts_with(top + "/")) {
        const std::string name = BaseName(ttyDir);
        identity.description =
            name.starts_with("rfcomm") ? "Bluetooth serial link" : "virtual terminal";
        return;
    }
    // Newer kernels put serial-base devices between the port and its controller.
    for (int i = 0; i < 4 && LinkName(device + "/subsystem") == "serial-base"; ++i) {
        device = Parent(device);
    }
    const std::string subsystem = LinkName(device + "/subsystem");
    const std::string driver = LinkName(device + "/driver");
    std::string kind = driver.empty() ? subsystem : driver;
    if (driver == "serial" || driver.starts_with("serial8250") || driver.starts_with("8250")) {
        kind = "8250";
    }
    kind = ShownSystemText(kind);
    std::string text = subsystem == "pci" ? "serial port on a PCI card" : "built-in serial port";
    if (!kind.empty()) text += " (" + kind + ")";
    // A port that the kernel reserved but found no UART behind.
    const FileDescriptor tty = sysfs::OpenFolder(ttyDir);
    if (const auto type = tty.Valid() ? sysfs::ReadAttribute(tty.Get(), "type") : std::nullopt;
        type && ShownSystemText(*type) == "0") {
        text += ", no UART found";
    }
    identity.description = text;
}

bool IsPseudoTerminal(dev_t device) {
    // Unix98 pty slaves (136-143) and the old BSD ones (3).
    const unsigned m = major(device);
    return (m >= 136 && m <= 143) || m == 3;
}

}  // namespace

void DescribeDevice(PortIdentity& identity, dev_t device, const sysfs::Tree& sys) {
    // The link's target by name, as udev takes it: cheaper than resolving every
    // folder on the way, which counts when many ports are listed.
    const std::string entry = "dev/char/" + sysfs::DeviceNumberName(device);
    const std::string target = sysfs::LinkTarget(entry, sys.folder.Get());
    const std::string ttyDir =
        target.empty() ? std::string() : sysfs::Joined(sys.top + "/dev/char", target);
    if (ttyDir.empty() || !ttyDir.starts_with(sys.top + "/")) {
        if (IsPseudoTerminal(device)) identity.description = "pseudo-terminal";
        return;
    }
    if (!DescribeUsb(identity, ttyDir, sys)) DescribeBuiltIn(identity, ttyDir, sys.top);
}

}  // namespace halvane
