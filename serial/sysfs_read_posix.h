// Reading sysfs without opening any device: paths and link names taken as sysfs
// means them, and attributes read only when they are plain files.
#pragma once

#include <sys/types.h>

#include <fcntl.h>

#include <optional>
#include <string>

#include "platform/file_posix.h"

namespace halvane::sysfs {

// `relative` taken from the folder `base` with "." and ".." resolved by name, as
// sysfs links are meant (they never climb through other links).
std::string Joined(const std::string& base, const std::string& relative);

// A link's target as written; empty when `path` is no link.
std::string LinkTarget(const std::string& path, int dir = AT_FDCWD);

std::string Parent(const std::string& path);
std::string BaseName(const std::string& path);

// The last part of a link's target: a sysfs link's name for a driver or subsystem.
std::string LinkName(int dir, const std::string& path);
std::string LinkName(const std::string& path);

// A sysfs attribute of the folder `dir`: only a plain file is read. A device
// node or FIFO in its place (a tree given by HALVANE_SYSFS_ROOT) is never
// opened, and a link in the attribute's place is not followed.
std::optional<std::string> ReadAttribute(int dir, const char* name);

// An attribute made fit to show; none when it is empty.
std::optional<std::string> TextAttribute(int dir, const char* name);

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
FileDescriptor OpenFolder(const std::string& path);

// MAJOR:MINOR, as sysfs names a character device in dev/char.
std::string DeviceNumberName(dev_t device);

// Where the lookup reads: the sysfs folder by name, and open for reading its
// files by their names below it.
struct Tree {
    std::string top;  // /sys, or the test aid's DIR/sys
    FileDescriptor folder;

    // `root`: SystemRoot().
    explicit Tree(const std::string& root);

    // A path below top as a name relative to it.
    std::string Below(const std::string& path) const { return path.substr(top.size() + 1); }
};

}  // namespace halvane::sysfs
