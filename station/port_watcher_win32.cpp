// Tells when a serial port may have come or gone on Windows: the system's table of
// serial ports changes, seen through a registry notification and checked once a
// second besides (the table's key may not exist until a first port appears).
#include <windows.h>

#include <atomic>

#include "serial/system_ports_win32.h"
#include "station/port_watcher.h"

namespace halvane {
namespace {

constexpr DWORD kCheckMs = 1000;

std::vector<std::string> PortNames() {
    std::vector<std::string> names;
    for (const SystemSerialPort& port : SystemSerialPorts()) names.push_back(port.name);
    return names;
}

}  // namespace

bool IsSerialDeviceName(const std::string& name) {
    return name.size() > 3 && _strnicmp(name.c_str(), "COM", 3) == 0;
}

// stop_ is the stop flag here, shared with the thread through atomic_ref.
PortWatcher::PortWatcher(std::vector<std::string>, std::function<void()> onChange)
    : onChange_(std::move(onChange)) {
    inotify_ = 0;
    stop_ = 0;
    thread_ = std::thread([this] { Run(); });
}

PortWatcher::~PortWatcher() {
    std::atomic_ref<int>(stop_).store(1);
    if (thread_.joinable()) thread_.join();
}

bool PortWatcher::Relevant(const Watch&, const char*) const {
    return true;
}

void PortWatcher::Run() {
    const HANDLE changed = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HKEY key = nullptr;
    std::vector<std::string> known = PortNames();
    while (std::atomic_ref<int>(stop_).load() == 0) {
        if (key == nullptr &&
            ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_NOTIFY,
                            &key) != ERROR_SUCCESS) {
            key = nullptr;
        }
        if (key != nullptr && changed != nullptr &&
            ::RegNotifyChangeKeyValue(key, FALSE,
                                      REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, changed,
                                      TRUE) != ERROR_SUCCESS) {
            ::RegCloseKey(key);
            key = nullptr;
        }
        // A short wait keeps the end of the program prompt.
        for (DWORD waited = 0; waited < kCheckMs && std::atomic_ref<int>(stop_).load() == 0;
             waited += 100) {
            if (changed != nullptr && ::WaitForSingleObject(changed, 100) == WAIT_OBJECT_0) break;
            if (changed == nullptr) ::Sleep(100);
        }
        std::vector<std::string> now = PortNames();
        if (now != known) {
            known = std::move(now);
            onChange_();
        }
    }
    if (key != nullptr) ::RegCloseKey(key);
    if (changed != nullptr) ::CloseHandle(changed);
}

}  // namespace halvane
