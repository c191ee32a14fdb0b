// COM names on Windows are the system's own: the name is the device.
#include <windows.h>

#include <algorithm>
#include <optional>

#include "platform/wide_text_win32.h"
#include "serial/port_names.h"
#include "serial/system_ports_win32.h"

namespace halvane {
namespace {

// The serial ports that drivers have registered: each value's name is the device and its data the
// COM name. Empty when the key cannot be opened, which sends SystemSerialPorts to the DOS device
// names.
std::vector<SystemSerialPort> FromRegistry() {
    std::vector<SystemSerialPort> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS) {
        return ports;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t device[256];
        wchar_t name[64];
        // Both lengths are in and out and are overwritten by each call, so they are set again for
        // every entry. The device length counts characters, the name length bytes.
        DWORD deviceLength = 256;
        DWORD nameBytes = sizeof name;
        DWORD type = 0;
        const LONG r = ::RegEnumValueW(key, index, device, &deviceLength, nullptr, &type,
                                       reinterpret_cast<BYTE*>(name), &nameBytes);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        // Registry strings need not end in a terminator.
        const std::size_t chars = std::min<std::size_t>(nameBytes / sizeof(wchar_t), 63);
        std::wstring text(name, chars);
        text.erase(std::find(text.begin(), text.end(), L'\0'), text.end());
        ports.push_back({Utf8FromWide(text), Utf8FromWide(std::wstring(device, deviceLength))});
    }
    ::RegCloseKey(key);
    return ports;
}

// The fallback source: every DOS device name, narrowed to COM followed by digits only. A name
// whose target cannot be read is still listed, with an empty device.
std::vector<SystemSerialPort> FromDosDevices() {
    std::vector<SystemSerialPort> ports;
    std::vector<wchar_t> names(1 << 16);
    for (;;) {
        const DWORD n = ::QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
        if (n != 0) break;
        // Only a short buffer is worth another try. It doubles from 65536 characters and gives up
        // once it has reached 4194304.
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || names.size() >= (1u << 22)) {
            return ports;
        }
        names.resize(names.size() * 2);
    }
    // The list is a run of terminated strings closed by an empty one, so each step passes a name
    // and its terminator.
    for (const wchar_t* p = names.data(); *p != L'\0'; p += std::wcslen(p) + 1) {
        const std::wstring name(p);
        if (name.size() < 4 || _wcsnicmp(name.c_str(), L"COM", 3) != 0 ||
            name.find_first_not_of(L"0123456789", 3) != std::wstring::npos) {
            continue;
        }
        wchar_t target[512];
        std::string device;
        if (::QueryDosDeviceW(name.c_str(), target, 512) != 0) device = Utf8FromWide(target);
        ports.push_back({Utf8FromWide(name), device});
    }
    return ports;
}

// A name that stands for one device of its own, never a path.
bool IsPlainName(const std::string& name) {
    // The explicit length of 4 keeps the null character in the set; without it the string would
    // end at the colon.
    return !name.empty() && name.find_first_of(std::string("\\/:\0", 4)) == std::string::npos;
}

}  // namespace

std::vector<SystemSerialPort> SystemSerialPorts() {
    std::vector<SystemSerialPort> ports = FromRegistry();
    // The sources are not merged: the DOS names are asked only when the registry gives no port at
    // all.
    if (ports.empty()) ports = FromDosDevices();
    return ports;
}

std::optional<std::string> ResolvePortName(const std::string& name) {
    if (!IsPlainName(name)) return std::nullopt;
    // Without this prefix Windows opens only COM1 to COM9 by name. Whether the port exists is not
    // checked here.
    return "\\\\.\\" + name;
}

// Looks the name up in the system's table, so unlike ResolvePortName it is empty for a port that
// is not there.
std::string PortDevicePath(const std::string& name) {
    for (const SystemSerialPort& port : SystemSerialPorts()) {
        if (_stricmp(port.name.c_str(), name.c_str()) == 0) return port.device;
    }
    return {};
}

// Windows keeps no folder of port links.
std::string UserPortFolder() {
    return {};
}

}  // namespace halvane
