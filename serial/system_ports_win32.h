// The system's own table of serial ports on Windows, read without opening a device.
#pragma once

#include <string>
#include <vector>

namespace halvane {

struct SystemSerialPort {
    std::string name;    // COM3
    std::string device;  // the driver's device, for example \Device\Serial0
};

// The SERIALCOMM table of the registry; where it is missing or empty, the COM
// names among the system's DOS devices.
std::vector<SystemSerialPort> SystemSerialPorts();

}  // namespace halvane
