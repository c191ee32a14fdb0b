// Tells when a serial port may have come or gone: watches /dev for terminal
// devices and the port folders for links, on a thread of its own.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace halvane {

class PortWatcher {
public:
    // `onChange` runs on the watcher's thread, at most once per burst of events.
    PortWatcher(std::vector<std::string> portFolders, std::function<void()> onChange);
    ~PortWatcher();
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    // False when the system refused the watch (then nothing is reported).
    bool Active() const { return inotify_ >= 0; }

private:
    struct Watch {
        int descriptor;
        bool devices;  // /dev: only terminal names count
    };
    void Run();
    bool Relevant(const Watch& watch, const char* name) const;

    std::function<void()> onChange_;
    std::vector<Watch> watches_;
    int inotify_ = -1;
    int stop_ = -1;
    std::thread thread_;
};

// The folders whose links name ports, besides the built-in device table:
// $HALVANE_PORT_DIR when set, else the user's port folder.
std::vector<std::string> PortWatchFolders();

// True for the names of terminal devices under /dev that may be serial ports.
bool IsSerialDeviceName(const std::string& name);

}  // namespace halvane
