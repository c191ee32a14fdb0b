// The links that udev makes in /dev/serial, by the device they lead to.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace halvane {

// Of several links to one device, the first by name.
struct UdevLinks {
    std::map<dev_t, std::string> byId;    // /dev/serial/by-id
    std::map<dev_t, std::string> byPath;  // /dev/serial/by-path
};

// The links below `root` (SystemRoot()); a folder that is not there has none.
// Only stat is used: no device is opened.
UdevLinks ReadUdevLinks(const std::string& root);

}  // namespace halvane
