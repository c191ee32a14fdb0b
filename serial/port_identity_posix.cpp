// Linux: the device's sysfs entry found by its device number, as udev finds it,
// and the udev links in /dev/serial that lead to the same device. Only stat,
// readlink and sysfs attributes are read: no device is ever opened.
#include <sys/stat.h>

#include <climits>

#include "serial/port_description_posix.h"
#include "serial/port_identity.h"
#include "serial/port_names.h"
#include "serial/sysfs_read_posix.h"
#include "serial/sysfs_root_posix.h"
#include "serial/system_text.h"
#include "serial/udev_links_posix.h"

namespace halvane {
namespace {

// The character device a path leads to, links followed; none when it is not one.
std::optional<dev_t> CharacterDevice(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
    return st.st_rdev;
}

std::optional<std::string> LinkOf(const std::map<dev_t, std::string>& links, dev_t device) {
    const auto it = links.find(device);
    if (it == links.end()) return std::nullopt;
    return ShownSystemText(it->second, PATH_MAX);
}

PortIdentity Describe(const std::string& com, const sysfs::Tree& sys, const UdevLinks& links) {
    PortIdentity identity;
    identity.port = com;
    const std::optional<std::string> path = ResolvePortName(com);
    if (!path) return identity;
    // As PortDevicePath shows it: the link's target, else the path.
    identity.device = sysfs::LinkTarget(*path);
    if (identity.device.empty()) identity.device = *path;
    const std::optional<dev_t> device = CharacterDevice(*path);
    if (!device) return identity;
    identity.deviceKey = sysfs::DeviceNumberName(*device);
    identity.byId = LinkOf(links.byId, *device);
    identity.byPath = LinkOf(links.byPath, *device);
    DescribeDevice(identity, *device, sys);
    return identity;
}

}  // namespace

PortIdentity DescribePort(const std::string& com) {
    return DescribePorts({com}).front();
}

std::vector<PortIdentity> DescribePorts(const std::vector<std::string>& coms) {
    const std::string root = SystemRoot();
    const sysfs::Tree sys(root);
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
        if (path && CharacterDevice(*path)) names.push_back(std::move(name));
    }
    return names;
}

std::string DeviceKeyOfPath(const std::string& path) {
    const std::optional<dev_t> device = CharacterDevice(path);
    return device ? sysfs::DeviceNumberName(*device) : std::string();
}

}  // namespace halvane
