// A folder shaped like /sys and /dev/serial, set as HALVANE_SYSFS_ROOT, in which
// the device numbers of pseudo-terminals lead to USB adapters and serial ports
// that are not there.
#pragma once

#include <string>

#include "tests/support/temp_folder.h"

namespace halvane::test {

struct FakeUsbAdapter {
    std::string vid = "0403";
    std::string pid = "6001";
    std::string manufacturer = "FTDI";
    std::string product = "FT232R USB UART";
    std::string serial;  // none when empty
    std::string location = "1-2.3";
    std::string tty = "ttyUSB0";  // the kernel's name for it
    std::string driver = "ftdi_sio";
    // The USB interface of the tty: the channels of an FT2232 are one device
    // with a tty on each of its interfaces 0 and 1.
    int interface = 0;
};

class FakeSysfs {
public:
    FakeSysfs() : env_("HALVANE_SYSFS_ROOT", folder_.Path()) {}

    const std::string& Root() const { return folder_.Path(); }

    // Makes the device number of `device` (a pseudo-terminal) lead to
    // .../usb1/1-2/1-2.3/1-2.3:1.0/ttyUSB0/tty/ttyUSB0 (1.N for interface N), with a hub at each
    // level above, and adds its /dev/serial/by-id and by-path links. Returns the by-id link.
    std::string AddUsbAdapter(const std::string& device, const FakeUsbAdapter& adapter);
    // Makes it lead to a port of the machine's own, as newer kernels show a
    // PNP 16550: .../pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0. `type`: the UART
    // type the kernel found (0: none).
    void AddBuiltInPort(const std::string& device, const std::string& tty, int type = 4);
    // Writes one attribute file below the root (a path such as sys/devices/...).
    void Write(const std::string& path, const std::string& text) const;
    // The sysfs folder of the adapter at `location`.
    std::string UsbDevice(const std::string& location) const;

private:
    TempFolder folder_;
    ScopedEnv env_;
};

}  // namespace halvane::test
