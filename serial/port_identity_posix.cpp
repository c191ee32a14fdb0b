// Linux: the device's sysfs entry found by its device number, as udev finds it,
// and the udev links in /dev/serial that lead to the same device. Only stat,
// readlink and sysfs attributes are read: no device is ever opened.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

#include "platform/file_posix.h"
#include "serial/port_identity.h"
#include "serial/port_names.h"
#include "serial/system_text.h"

namespace halvane {
namespace {

// HALVANE_SYSFS_ROOT puts a folder of the same shape in place of / for sysfs
// and /dev/serial, so that tests describe adapters that are not there.
std::string SystemRoot() {
    const char* root = std::getenv("HALVANE_SYSFS_ROOT");
    return root != nullptr ? root : "";
}

std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) != nullptr ? std::string(real) : std::string();
}

std::string Parent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The last part of a link's target: a sysfs link's name for a driver or subsystem.
std::string LinkName(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t len = ::readlink(path.c_str(), target, sizeof target - 1);
    if (len <= 0) return {};
    return BaseName(std::string(target, static_cast<std::size_t>(len)));
}

// A sysfs attribute: a small regular file, read without waiting; a FIFO or a
// device put in its place is not read.
std::optional<std::string> ReadAttribute(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    char buffer[512];
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::string> TextAttribute(const std::string& dir, const char* name) {
    const auto raw = ReadAttribute(dir + "/" + name);
    if (!raw) return std::nullopt;
    std::string text = ShownSystemText(*raw);
    if (text.empty()) return std::nullopt;
    return text;
}

// idVendor and idProduct: four hex digits.
std::optional<std::uint16_t> IdAttribute(const std::string& dir, const char* name) {
    const auto raw = ReadAttribute(dir + "/" + name);
    if (!raw) return std::nullopt;
    std::string digits = *raw;
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.pop_back();
    if (digits.size() != 4 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(std::stoul(digits, nullptr, 16));
}

std::string KeyOf(dev_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The links of one /dev/serial folder by the device they lead to; of several
// links to one device the first by name.
std::map<std::string, std::string> SerialLinks(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str()); dir != nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::map<std::string, std::string> links;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
            links.emplace(KeyOf(st.st_rdev), path);
        }
    }
    return links;
}

struct UdevLinks {
    std::map<std::string, std::string> byId;
    std::map<std::string, std::string> byPath;
};

UdevLinks ReadUdevLinks(const std::string& root) {
    return {SerialLinks(root + "/dev/serial/by-id"), SerialLinks(root + "/dev/serial/by-path")};
}

// A USB adapter: the interface that the tty hangs from and the device above it.
bool DescribeUsb(PortIdentity& identity, const std::string& ttyDir, const std::string& top) {
    std::string interface;
    std::string usb;
    for (std::string dir = Parent(ttyDir); dir.size() > top.size() && dir.starts_with(top);
         dir = Parent(dir)) {
        if (interface.empty() && Exists(dir + "/bInterfaceNumber")) interface = dir;
        if (Exists(dir + "/idVendor")) {
            usb = dir;
            break;
        }
    }
    if (usb.empty()) return false;
    identity.vid = IdAttribute(usb, "idVendor");
    identity.pid = IdAttribute(usb, "idProduct");
    identity.manufacturer = TextAttribute(usb, "manufacturer");
    identity.product = TextAttribute(usb, "product");
    identity.serial = TextAttribute(usb, "serial");
    identity.location = ShownSystemText(BaseName(usb));
    if (!interface.empty()) identity.description = TextAttribute(interface, "interface");
    if (!identity.description) {
        const std::string driver =
            interface.empty() ? std::string() : ShownSystemText(LinkName(interface + "/driver"));
        identity.description =
            driver.empty() ? std::string("USB serial port") : "USB serial port (" + driver + ")";
    }
    return true;
}

// A port of the machine itself or of a card in it: what its driver calls it.
void DescribeBuiltIn(PortIdentity& identity, const std::string& ttyDir, const std::string& top) {
    std::string device = RealPath(ttyDir + "/device");
    if (device.empty() || !device.starts_with(top)) {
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
    if (const auto type = ReadAttribute(ttyDir + "/type"); type && ShownSystemText(*type) == "0") {
        text += ", no UART found";
    }
    identity.description = text;
}

bool IsPseudoTerminal(dev_t device) {
    // Unix98 pty slaves (136-143) and the old BSD ones (3).
    const unsigned m = major(device);
    return (m >= 136 && m <= 143) || m == 3;
}

PortIdentity Describe(const std::string& com, const std::string& root, const UdevLinks& links) {
    PortIdentity identity;
    identity.port = com;
    identity.device = PortDevicePath(com);
    const std::optional<std::string> path = ResolvePortName(com);
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return identity;
    identity.deviceKey = KeyOf(st.st_rdev);
    if (const auto it = links.byId.find(identity.deviceKey); it != links.byId.end()) {
        identity.byId = ShownSystemText(it->second, PATH_MAX);
    }
    if (const auto it = links.byPath.find(identity.deviceKey); it != links.byPath.end()) {
        identity.byPath = ShownSystemText(it->second, PATH_MAX);
    }
    const std::string top = RealPath(root + "/sys");
    const std::string ttyDir = RealPath(root + "/sys/dev/char/" + identity.deviceKey);
    if (top.empty() || ttyDir.empty() || !ttyDir.starts_with(top + "/")) {
        if (IsPseudoTerminal(st.st_rdev)) identity.description = "pseudo-terminal";
        return identity;
    }
    if (!DescribeUsb(identity, ttyDir, top)) DescribeBuiltIn(identity, ttyDir, top);
    return identity;
}

}  // namespace

PortIdentity DescribePort(const std::string& com) {
    const std::string root = SystemRoot();
    return Describe(com, root, ReadUdevLinks(root));
}

std::vector<PortIdentity> DescribePorts(const std::vector<std::string>& coms) {
    const std::string root = SystemRoot();
    const UdevLinks links = ReadUdevLinks(root);
    std::vector<PortIdentity> identities;
    identities.reserve(coms.size());
    for (const std::string& com : coms) identities.push_back(Describe(com, root, links));
    return identities;
}

std::vector<std::string> PresentPortNames() {
    std::vector<std::string> names;
    for (int n = 1; n <= 256; ++n) {
        std::string name = "COM" + std::to_string(n);
        const std::optional<std::string> path = ResolvePortName(name);
        struct stat st {};
        if (path && ::stat(path->c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

std::string DeviceKeyOfPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
    return KeyOf(st.st_rdev);
}

}  // namespace halvane
