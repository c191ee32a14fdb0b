/*
 * Turns a port name into a path by trying the sources in a fixed order: the folder in
 * HALVANE_PORT_DIR, the user's folder, then the built-in ranges. The environment is read anew on
 * each call. A path returned need not exist; callers find that out when they use it.
 */
#include "serial/port_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "serial/com_name.h"

namespace halvane {
namespace {

// lstat, not stat: a link whose target is gone still counts, so an unplugged adapter's name does
// not fall through to the built-in table.
bool EntryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string UserPortFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG specification asks.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.config";
    }
    return base + "/halvane/ports";
}

std::optional<std::string> ResolvePortName(const std::string& name) {
    // A port name is a single folder entry: it must never lead elsewhere.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        return std::nullopt;
    }
    // A COM name in any case is the port that the listing names COMn.
    const std::string entry = CanonicalComName(name).value_or(name);
    const int n = ComNumber(name);
    if (const char* dir = std::getenv("HALVANE_PORT_DIR"); dir != nullptr) {
        return std::string(dir) + "/" + entry;
    }
    if (std::string user = UserPortFolder() + "/" + entry; EntryExists(user)) return user;
    // Each range starts at device 0: COM1 is ttyS0, COM33 is ttyUSB0 and COM96 is ttyACM31.
    if (n >= 1 && n <= 32) return "/dev/ttyS" + std::to_string(n - 1);
    if (n >= 33 && n <= 64) return "/dev/ttyUSB" + std::to_string(n - 33);
    if (n >= 65 && n <= 96) return "/dev/ttyACM" + std::to_string(n - 65);
    return std::nullopt;
}

std::string PortDevicePath(const std::string& name) {
    const std::optional<std::string> path = ResolvePortName(name);
    if (!path) return {};
    std::vector<char> target(4096);
    const ssize_t len = ::readlink(path->c_str(), target.data(), target.size() - 1);
    // readlink fails on an entry that is no link, and the path itself is then shown. It adds no
    // terminator, hence the explicit length below.
    if (len <= 0) return *path;
    return std::string(target.data(), static_cast<std::size_t>(len));
}

}  // namespace halvane
