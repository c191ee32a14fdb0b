// Where the port lookup finds sysfs and /dev/serial: / on a real machine.
#pragma once

#include <string>

namespace halvane {

// HALVANE_SYSFS_ROOT puts a folder of the same shape in place of / for sysfs
// and /dev/serial, so that tests describe adapters that are not there. Empty
// for /; a relative folder is taken from the current one.
std::string SystemRoot();

}  // namespace halvane
