/*
 * Turns the environment setting into a path prefix: empty when unset, unchanged when absolute,
 * otherwise put behind the current folder.
 */
#include "serial/sysfs_root_posix.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace halvane {

std::string SystemRoot() {
    const char* root = std::getenv("HALVANE_SYSFS_ROOT");
    if (root == nullptr || root[0] == '\0') return {};
    if (root[0] == '/') return root;
    char here[PATH_MAX];
    return ::getcwd(here, sizeof here) != nullptr ? std::string(here) + "/" + root : root;
}

}  // namespace halvane
