/*
 * Maps device numbers to the udev links that lead to them, one map for each of the two folders.
 * Callers can then find a link from a device number without opening the device.
 */
#include "serial/udev_links_posix.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace halvane {
namespace {

std::map<dev_t, std::string> SerialLinks(const std::string& folder) {
    std::map<dev_t, std::string> links;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return links;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    // readdir gives no fixed order; since emplace keeps the first entry for a key, sorting makes
    // the first name win.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat st {};
        // With flags 0 the link is followed, so st_rdev is the device's own number; a dangling
        // link fails here and is skipped.
        if (::fstatat(::dirfd(dir), name.c_str(), &st, 0) == 0 && S_ISCHR(st.st_mode)) {
            links.emplace(st.st_rdev, folder + "/" + name);
        }
    }
    ::closedir(dir);
    return links;
}

}  // namespace

UdevLinks ReadUdevLinks(const std::string& root) {
    return {SerialLinks(root + "/dev/serial/by-id"), SerialLinks(root + "/dev/serial/by-path")};
}

}  // namespace halvane
