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
    if (root == nullptr || root[0] == '\0') return {};
    if (root[0] == '/') return root;
    char here[PATH_MAX];
    return ::getcwd(here, sizeof here) != nullptr ? std::string(here) + "/" + root : root;
}

// `relative` taken from the folder `base` with "." and ".." resolved by name, as
// sysfs links are meant (they never climb through other links).
std::string Joined(const std::string& base, const std::string& relative) {
    std::vector<std::string> parts;
    const std::string whole = relative.starts_with('/') ? relative : base + "/" + relative;
    std::size_t at = 0;
    while (at <= whole.size()) {
        const std::size_t end = std::min(whole.find('/', at), whole.size());
        const std::string part = whole.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string path;
    for (const std::string& part : parts) path += "/" + part;
    return path.empty() ? "/" : path;
}

std::string LinkTarget(const std::string& path, int dir = AT_FDCWD) {
    char target[PATH_MAX];
    const ssize_t len = ::readlinkat(dir, path.c_str(), target, sizeof target - 1);
    return len > 0 ? std::string(target, static_cast<std::size_t>(len)) : std::string();
}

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

std::string Parent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The last part of a link's target: a sysfs link's name for a driver or subsystem.
std::string LinkName(int dir, const std::string& path) {
    const std::string target = LinkTarget(path, dir);
    return target.empty() ? std::string() : BaseName(target);
}

std::string LinkName(const std::string& path) {
    return LinkName(AT_FDCWD, path);
}

// A sysfs attribute of the folder `dir`: only a plain file is read. A device
// node or FIFO in its place (a tree given by HALVANE_SYSFS_ROOT) is never
// opened, and a link in the attribute's place is not followed.
std::optional<std::string> ReadAttribute(int dir, const char* name) {
    struct stat before {};
    if (::fstatat(dir, name, &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode)) {
        return std::nullopt;
    }
    const FileDescriptor fd(
        ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) return std::nullopt;
    // Swapped for something else since: not read.
    struct stat opened {};
    if (::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return std::nullopt;
    char buffer[512];
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::string> TextAttribute(int dir, const char* name) {
    const auto raw = ReadAttribute(dir, name);
    if (!raw) return std::nullopt;
    std::string text = ShownSystemText(*raw);
    if (text.empty()) return std::nullopt;
    return text;
}

// idVendor and idProduct (four hex digits), bInterfaceNumber (two).
template <typename Number>
std::optional<Number> HexAttribute(int dir, const char* name) {
    const auto raw = ReadAttribute(dir, name);
    if (!raw) return std::nullopt;
    std::string digits = *raw;
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.pop_back();
    if (digits.size() != 2 * sizeof(Number) ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<Number>(std::stoul(digits, nullptr, 16));
}

// A folder to read attributes from by name: cheaper than a whole path each time.
FileDescriptor OpenFolder(const std::string& path) {
    return FileDescriptor(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::string KeyOf(dev_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The links of one /dev/serial folder by the device they lead to; of several
// links to one device the first by name.
std::map<std::string, std::string> SerialLinks(const std::string& folder) {
    std::map<std::string, std::string> links;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return links;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, 0) == 0 && S_ISCHR(st.st_mode)) {
            links.emplace(KeyOf(st.st_rdev), folder + "/" + name);
        }
    }
    ::closedir(dir);
    return links;
}

struct UdevLinks {
    std::map<std::string, std::string> byId;
    std::map<std::string, std::string> byPath;
};

UdevLinks ReadUdevLinks(const std::string& root) {
    return {SerialLinks(root + "/dev/serial/by-id"), SerialLinks(root + "/dev/serial/by-path")};
}

// Where the lookup reads: the sysfs folder by name, and open for reading its
// files by their names below it.
struct Sysfs {
    std::string top;  // /sys, or the test aid's DIR/sys
    FileDescriptor folder;

    explicit Sysfs(const std::string& root)
        : top(Joined("/", root + "/sys")), folder(OpenFolder(top)) {}

    // A path below top as a name relative to it.
    std::string Below(const std::string& path) const { return path.substr(top.size() + 1); }
};

// A USB adapter: the interface that the tty hangs from and the device above it,
// known by their names (1-2.3:1.0 and 1-2.3) and the device by its ids.
bool DescribeUsb(PortIdentity& identity, const std::string& ttyDir, const Sysfs& sys) {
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
    const std::string link = LinkTarget(ttyDir + "/device");
    std::string device = link.empty() ? std::string() : Joined(ttyDir, link);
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
    const FileDescriptor tty = OpenFolder(ttyDir);
    if (const auto type = tty.Valid() ? ReadAttribute(tty.Get(), "type") : std::nullopt;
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

PortIdentity Describe(const std::string& com, const Sysfs& sys, const UdevLinks& links) {
    PortIdentity identity;
    identity.port = com;
    const std::optional<std::string> path = ResolvePortName(com);
    if (!path) return identity;
    // As PortDevicePath shows it: the link's target, else the path.
    identity.device = LinkTarget(*path);
    if (identity.device.empty()) identity.device = *path;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return identity;
    identity.deviceKey = KeyOf(st.st_rdev);
    if (const auto it = links.byId.find(identity.deviceKey); it != links.byId.end()) {
        identity.byId = ShownSystemText(it->second, PATH_MAX);
    }
    if (const auto it = links.byPath.find(identity.deviceKey); it != links.byPath.end()) {
        identity.byPath = ShownSystemText(it->second, PATH_MAX);
    }
    // The link's target by name, as udev takes it: cheaper than resolving every
    // folder on the way, which counts when many ports are listed.
    const std::string entry = "dev/char/" + identity.deviceKey;
    const std::string target = LinkTarget(entry, sys.folder.Get());
    const std::string ttyDir =
        target.empty() ? std::string() : Joined(sys.top + "/dev/char", target);
    if (ttyDir.empty() || !ttyDir.starts_with(sys.top + "/")) {
        if (IsPseudoTerminal(st.st_rdev)) identity.description = "pseudo-terminal";
        return identity;
    }
    if (!DescribeUsb(identity, ttyDir, sys)) DescribeBuiltIn(identity, ttyDir, sys.top);
    return identity;
}

}  // namespace

PortIdentity DescribePort(const std::string& com) {
    return DescribePorts({com}).front();
}

std::vector<PortIdentity> DescribePorts(const std::vector<std::string>& coms) {
    const std::string root = SystemRoot();
    const Sysfs sys(root);
    const UdevLinks links = ReadUdevLinks(root);
    std::vector<PortIdentity> identities;
    identities.reserve(coms.size());
    for (const std::string& com : coms) identities.push_back(Describe(com, sys, links));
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
