// Windows: the Ports class of the device manager (SetupAPI), matched to the COM
// names by each device's PortName. No device is opened.
#include <windows.h>
// windows.h first: these build on its types.
#include <cfgmgr32.h>
#include <devpropdef.h>
#include <setupapi.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/wide_text_win32.h"
#include "serial/port_identity.h"
#include "serial/port_names.h"
#include "serial/system_ports_win32.h"
#include "serial/system_text.h"
#include "serial/usb_instance_id.h"

namespace halvane {
namespace {

// GUID_DEVCLASS_PORTS and DEVPKEY_Device_BusReportedDeviceDesc, spelt out so
// that no GUID library is needed.
const GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const DEVPROPKEY kBusReportedDeviceDesc = {
    {0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}}, 4};

// Both the keys of PortsClass and the names looked up in it pass through here, so com3 finds COM3.
// The lambda takes unsigned char because std::toupper is undefined for negative values.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Empty text becomes an unset field, not an empty string. FromDevice and AddFromParent rely on
// this: their tests of location fall through to the next source only when the field is unset.
std::optional<std::string> Shown(const std::wstring& text) {
    std::string shown = ShownSystemText(Utf8FromWide(text));
    if (shown.empty()) return std::nullopt;
    return shown;
}

// The first string of a REG_SZ or REG_MULTI_SZ buffer of `bytes` bytes.
std::wstring FirstString(const std::vector<wchar_t>& buffer, DWORD bytes) {
    // The byte count may include the terminator or lack it, and is capped at the buffer. "COM3"
    // stored with its terminator is 10 bytes, so 5 characters, and the search for the null cuts it
    // to 4. In a REG_MULTI_SZ the same cut drops the later strings.
    const std::size_t chars = std::min<std::size_t>(bytes / sizeof(wchar_t), buffer.size());
    const auto end = std::find(buffer.begin(), buffer.begin() + static_cast<long>(chars), L'\0');
    return std::wstring(buffer.begin(), end);
}

// Empty when the device lacks the property, when it is not a string, or when it does not fit in
// the 1024 characters, since the call then fails and is not tried again with a larger buffer.
std::wstring RegistryProperty(HDEVINFO set, SP_DEVINFO_DATA& data, DWORD property) {
    std::vector<wchar_t> buffer(1024, L'\0');
    DWORD type = 0;
    DWORD bytes = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(
            set, &data, property, &type, reinterpret_cast<BYTE*>(buffer.data()),
            static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), &bytes) ||
        (type != REG_SZ && type != REG_MULTI_SZ)) {
        return {};
    }
    return FirstString(buffer, bytes);
}

// As RegistryProperty, but for a node known only by its handle: the parent that AddFromParent
// reaches is not a member of the device set.
std::wstring NodeProperty(DEVINST node, ULONG property) {
    std::vector<wchar_t> buffer(1024, L'\0');
    ULONG type = 0;
    // In and out: the buffer's size in bytes on entry, the size of the value on return.
    ULONG bytes = static_cast<ULONG>(buffer.size() * sizeof(wchar_t));
    if (::CM_Get_DevNode_Registry_PropertyW(node, property, &type, buffer.data(), &bytes, 0) !=
            CR_SUCCESS ||
        (type != REG_SZ && type != REG_MULTI_SZ)) {
        return {};
    }
    return FirstString(buffer, bytes);
}

// The name the device itself reported over USB, unlike the friendly name, which comes from the
// installed driver. It needs the newer property call, which gives its own type codes, so the check
// is against DEVPROP_TYPE_STRING and not REG_SZ.
std::wstring BusReportedDescription(HDEVINFO set, SP_DEVINFO_DATA& data) {
    std::vector<wchar_t> buffer(512, L'\0');
    DEVPROPTYPE type = 0;
    DWORD bytes = 0;
    if (!::SetupDiGetDevicePropertyW(
            set, &data, &kBusReportedDeviceDesc, &type, reinterpret_cast<BYTE*>(buffer.data()),
            static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), &bytes, 0) ||
        type != DEVPROP_TYPE_STRING) {
        return {};
    }
    return FirstString(buffer, bytes);
}

// The id that ParseUsbInstanceId takes apart; empty on failure, which FromDevice passes on to the
// parser like any other id.
std::string InstanceId(HDEVINFO set, SP_DEVINFO_DATA& data) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (!::SetupDiGetDeviceInstanceIdW(set, &data, id, MAX_DEVICE_ID_LEN + 1, nullptr)) return {};
    return Utf8FromWide(id);
}

// Reads PortName from the device's hardware key (DIREG_DEV), not its driver key. Empty when the
// key or the value is missing or is not a REG_SZ; PortsClass then leaves the device out.
std::wstring PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& data) {
    const HKEY key = ::SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return {};
    std::vector<wchar_t> buffer(64, L'\0');
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LONG r = ::RegQueryValueExW(key, L"PortName", nullptr, &type,
                                      reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    ::RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ) return {};
    return FirstString(buffer, bytes);
}

// The USB device above an interface or a vendor's bus (FTDIBUS): it holds the
// serial number and the place on the hubs.
void AddFromParent(PortIdentity& identity, DEVINST node) {
    DEVINST parent = 0;
    if (::CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return;
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (::CM_Get_Device_IDW(parent, id, MAX_DEVICE_ID_LEN + 1, 0) != CR_SUCCESS) return;
    const UsbInstanceId usb = ParseUsbInstanceId(Utf8FromWide(id));
    // A parent whose id carries no USB vendor id, such as a hub of another bus, has nothing to
    // offer here.
    if (!usb.vid) return;
    // Only gaps are filled: what the port's own node gave stays. The location paths are tried
    // before the looser location information, in the same order as in FromDevice.
    if (!identity.serial) identity.serial = usb.serial;
    if (!identity.location) identity.location = Shown(NodeProperty(parent, CM_DRP_LOCATION_PATHS));
    if (!identity.location) {
        identity.location = Shown(NodeProperty(parent, CM_DRP_LOCATION_INFORMATION));
    }
}

// Leaves port, device and deviceKey unset; DescribePorts fills them in. Description and
// manufacturer are read for every port, the other fields only when the instance id names a USB
// vendor.
PortIdentity FromDevice(HDEVINFO set, SP_DEVINFO_DATA& data) {
    PortIdentity identity;
    identity.description = Shown(RegistryProperty(set, data, SPDRP_FRIENDLYNAME));
    identity.manufacturer = Shown(RegistryProperty(set, data, SPDRP_MFG));
    const UsbInstanceId usb = ParseUsbInstanceId(InstanceId(set, data));
    if (!usb.vid) return identity;  // not a USB adapter: no USB fields
    identity.vid = usb.vid;
    identity.pid = usb.pid;
    identity.serial = usb.serial;
    identity.product = Shown(BusReportedDescription(set, data));
    identity.location = Shown(RegistryProperty(set, data, SPDRP_LOCATION_PATHS));
    if (!identity.location) {
        identity.location = Shown(RegistryProperty(set, data, SPDRP_LOCATION_INFORMATION));
    }
    // Must come before interfaceLocation is built below, since the location may be found only on
    // the parent.
    if (!identity.serial || !identity.location) AddFromParent(identity, data.DevInst);
    // Named as Linux names the interface, taking the usual configuration 1.
    identity.interfaceNumber = usb.interfaceNumber;
    // Needs both parts: location L with interface 2 gives L:1.2, and without either one the field
    // stays unset.
    if (identity.location && identity.interfaceNumber) {
        identity.interfaceLocation =
            *identity.location + ":1." + std::to_string(*identity.interfaceNumber);
    }
    return identity;
}

// Lets the device set be released on every way out of PortsClass.
struct DeviceSetCloser {
    void operator()(HDEVINFO set) const { ::SetupDiDestroyDeviceInfoList(set); }
};
using DeviceSet = std::unique_ptr<std::remove_pointer_t<HDEVINFO>, DeviceSetCloser>;

// The present ports of the Ports class by COM name in capitals.
std::map<std::string, PortIdentity> PortsClass() {
    std::map<std::string, PortIdentity> found;
    const HDEVINFO raw = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    // Checked before the handle is owned: failure is INVALID_HANDLE_VALUE, not null, so unique_ptr
    // would take it for a set to destroy.
    if (raw == INVALID_HANDLE_VALUE) return found;
    const DeviceSet set(raw);
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA data = {};
        // SetupAPI refuses the structure unless its size is set before the call.
        data.cbSize = sizeof data;
        if (!::SetupDiEnumDeviceInfo(set.get(), index, &data)) {
            // The end of the list is the usual way out. Any other error skips one entry, and the
            // bound on index stops the loop should every call fail.
            if (::GetLastError() == ERROR_NO_MORE_ITEMS || index > 4096) break;
            continue;
        }
        const std::string name = Upper(Utf8FromWide(PortNameOf(set.get(), data)));
        if (name.empty()) continue;
        // emplace keeps the first device when two claim the same name.
        found.emplace(name, FromDevice(set.get(), data));
    }
    return found;
}

// The device that the system's table gives for a name, compared without regard to case; empty when
// the name is not in the table.
std::string DeviceOf(const std::vector<SystemSerialPort>& table, const std::string& com) {
    for (const SystemSerialPort& port : table) {
        if (_stricmp(port.name.c_str(), com.c_str()) == 0) return port.device;
    }
    return {};
}

}  // namespace

// The Ports class supplies the description, the system's table the device. Either may lack a name:
// a port absent from the class still gets its device, and one absent from the table has an empty
// device and key.
std::vector<PortIdentity> DescribePorts(const std::vector<std::string>& coms) {
    const std::vector<SystemSerialPort> table = SystemSerialPorts();
    const std::map<std::string, PortIdentity> known = PortsClass();
    std::vector<PortIdentity> identities;
    identities.reserve(coms.size());
    for (const std::string& com : coms) {
        PortIdentity identity;
        if (const auto it = known.find(Upper(com)); it != known.end()) identity = it->second;
        // Set after the copy from the map, which would overwrite them. The port keeps the caller's
        // spelling, not the capitals used for the lookup.
        identity.port = com;
        identity.device = DeviceOf(table, com);
        identity.deviceKey = identity.device;
        identities.push_back(std::move(identity));
    }
    return identities;
}

PortIdentity DescribePort(const std::string& com) {
    // front() is valid because DescribePorts returns one identity for each name.
    return DescribePorts({com}).front();
}

std::vector<std::string> PresentPortNames() {
    std::vector<std::pair<int, std::string>> numbered;
    for (const SystemSerialPort& port : SystemSerialPorts()) {
        const std::string name = Upper(port.name);
        if (name.size() < 4 || name.compare(0, 3, "COM") != 0) continue;
        // Only COM1..COM256: whatever else the registry holds is not listed.
        int number = 0;
        const char* end = name.data() + name.size();
        // The whole rest of the name must be digits: COM12 gives 12 and stops at the end, while
        // COM3A stops at the A and is passed over.
        const auto [stop, error] = std::from_chars(name.data() + 3, end, number);
        if (error != std::errc() || stop != end || number < 1 || number > 256) continue;
        numbered.emplace_back(number, port.name);
    }
    // Sorted by number first, so COM2 comes before COM10, which sorting by text would reverse.
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> names;
    for (auto& [number, name] : numbered) names.push_back(std::move(name));
    return names;
}

// \\.\COM3 and \\?\COM3 as well as COM3: the device behind the name.
std::string DeviceKeyOfPath(const std::string& path) {
    std::string name = path;
    // A bare prefix with no name after it is left as it is, and the test for slashes below then
    // rejects it.
    if (name.size() > 4 &&
        (name.compare(0, 4, "\\\\.\\") == 0 || name.compare(0, 4, "\\\\?\\") == 0)) {
        name = name.substr(4);
    }
    // Whatever still holds a slash is a path and not a port name, so it has no key.
    if (name.find_first_of("\\/") != std::string::npos) return {};
    return PortDevicePath(name);
}

}  // namespace halvane
