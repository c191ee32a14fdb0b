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
    // One interface of a composite device (MI_xx): its parent, the device, may
    // carry the serial number.
    bool interface = false;
};

// USB\VID_0403&PID_6001\A50285BI gives the ids and the serial number; a last
// part that holds '&' was made up by Windows for a device without one.
// FTDIBUS\VID_0403+PID_6001+A50285BIA\0000 carries the serial number with the
// channel letter (A, B, ...) that FTDI's driver appends, which is dropped.
// Any other id gives nothing.
UsbInstanceId ParseUsbInstanceId(std::string_view id);

}  // namespace halvane
