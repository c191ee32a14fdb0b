// What a character device is, from its sysfs entry found by its device number
// as udev finds it: a USB adapter with its ids, strings and place on the hubs,
// a port of the machine or of a card, or a pseudo-terminal.
#pragma once

#include <sys/types.h>

#include "serial/port_identity.h"
#include "serial/sysfs_read_posix.h"

namespace halvane {

// Fills in `description` and, for a USB adapter, its fields; leaves them unset
// when sysfs knows nothing of the device.
void DescribeDevice(PortIdentity& identity, dev_t device, const sysfs::Tree& sys);

}  // namespace halvane
