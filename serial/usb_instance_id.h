// What a Windows device instance id tells of a USB adapter. Kept apart from the
// system calls so that it can be checked on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvane {

struct UsbInstanceId {
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    std::optional<std::string> serial;  // the adapter's USB serial number
    // One interface of a composite device (MI_xx), or the channel of an FTDI
    // adapter (its letter, A = 0): the parent, the device, may carry the serial
    // number.
    std::optional<std::uint8_t> interfaceNumber;
};

// USB\VID_0403&PID_6001\A50285BI gives the ids and the serial number; a last
// part that holds '&' was made up by Windows for a device without one.
// FTDIBUS\VID_0403+PID_6001+A50285BIA\0000 carries the serial number with the
// channel letter (A, B, ...) that FTDI's driver appends, which is the interface.
// Any other id gives nothing.
UsbInstanceId ParseUsbInstanceId(std::string_view id);

}  // namespace halvane
