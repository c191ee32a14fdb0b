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

// UTF-8 text to and from the system's wide characters.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

// The system's message for an error code, on one line.
std::string SystemErrorText(unsigned long code);

}  // namespace halvane
