/*
 * Resolves paths and links in a sysfs tree and reads small attribute files there. Tree fixes the
 * top folder once and keeps a descriptor on it; the readers take a folder descriptor plus a name
 * below it. Joined, Parent and BaseName work on the text alone, while LinkTarget and ReadAttribute
 * ask the system. Failures come back as an empty string or nullopt.
 */
#include "serial/sysfs_read_posix.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "serial/system_text.h"

namespace halvane::sysfs {

std::string Joined(const std::string& base, const std::string& relative) {
    std::vector<std::string> parts;
    const std::string whole = relative.starts_with('/') ? relative : base + "/" + relative;
    std::size_t at = 0;
    while (at <= whole.size()) {
        const std::size_t end = std::min(whole.find('/', at), whole.size());
        const std::string part = whole.substr(at, end - at);
        // From /sys/class/tty, ../../devices/x pops tty and class and leaves /sys/devices/x. A
        // ".." at the root has nothing to pop and is dropped.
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

std::string LinkTarget(const std::string& path, int dir) {
    char target[PATH_MAX];
    // readlinkat writes no terminator, so the string is built from the returned length.
    const ssize_t len = ::readlinkat(dir, path.c_str(), target, sizeof target - 1);
    return len > 0 ? std::string(target, static_cast<std::size_t>(len)) : std::string();
}

std::string Parent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LinkName(int dir, const std::string& path) {
    const std::string target = LinkTarget(path, dir);
    return target.empty() ? std::string() : BaseName(target);
}

std::string LinkName(const std::string& path) {
    return LinkName(AT_FDCWD, path);
}

std::optional<std::string> ReadAttribute(int dir, const char* name) {
    struct stat before {};
    // Checked before the open, because merely opening a device node can act on the device.
    if (::fstatat(dir, name, &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode)) {
        return std::nullopt;
    }
    // O_NONBLOCK keeps the open from waiting if a FIFO takes the file's place after the check.
    const FileDescriptor fd(
        ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) return std::nullopt;
    // Swapped for something else since: not read.
    struct stat opened {};
    if (::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return std::nullopt;
    char buffer[512];
    // One read of at most 512 bytes; an empty file gives an empty string, not nullopt.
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

FileDescriptor OpenFolder(const std::string& path) {
    return FileDescriptor(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::string DeviceNumberName(dev_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// folder is opened from top, so top must stay declared before it in Tree.
Tree::Tree(const std::string& root) : top(Joined("/", root + "/sys")), folder(OpenFolder(top)) {}

}  // namespace halvane::sysfs
