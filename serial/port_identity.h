// What the system knows about the device behind each COM name: for a USB adapter
// its ids, strings, serial number and place on the hubs, for other ports what
// they are. Found without opening any device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvane {

// Unknown fields are empty. Strings from the system are made fit to show: no
// control characters, at most 128 characters each.
struct PortIdentity {
    std::string port;                         // COM33
    std::string device;                       // what the name leads to, as PortDevicePath shows it
    std::optional<std::string> description;   // the system's name for the port
    std::optional<std::string> manufacturer;  // the adapter's maker (Windows: the driver's)
    std::optional<std::string> product;       // the adapter's product name
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    std::optional<std::string> serial;    // the adapter's USB serial number
    std::optional<std::string> location;  // its place on the USB hubs, e.g. 1-2.3
    // The USB interface of the port: a two-channel adapter (FT2232) has one
    // device, one serial number and one location, but an interface per port.
    std::optional<std::uint8_t> interfaceNumber;   // bInterfaceNumber
    std::optional<std::string> interfaceLocation;  // location:configuration.interface, 1-2.3:1.1
    std::optional<std::string> byId;               // /dev/serial/by-id link to the same device
    std::optional<std::string> byPath;             // /dev/serial/by-path link to the same device
    // The device itself, to tell two names of one device from two devices
    // (Linux: its device number; Windows: the COM name); empty when there is none.
    std::string deviceKey;

    bool operator==(const PortIdentity&) const = default;
};

// The identity of one COM name; only `port` and `device` are set when the name
// leads to no device or the system knows nothing more.
PortIdentity DescribePort(const std::string& com);

// The identities of several COM names, in the same order: cheaper than one call
// each, since the system's tables are read once.
std::vector<PortIdentity> DescribePorts(const std::vector<std::string>& coms);

// The COM names whose device is there, lowest first, whether or not this user
// may open it or another program holds it.
std::vector<std::string> PresentPortNames();

// A few words for a list beside the COM name: the product, else the maker,
// else what the port is ("built-in serial port (8250)", "pseudo-terminal");
// empty when nothing is known.
std::string PortShortDescription(const PortIdentity& identity);

// The key that DescribePort gives the device a path leads to (links followed);
// empty when it leads to no device.
std::string DeviceKeyOfPath(const std::string& path);

// The key of the device behind a COM name, as DescribePort gives it, without
// describing it: two names of one device have the same key. Empty when the name
// leads to no device.
std::string PortDeviceKey(const std::string& com);

}  // namespace halvane
