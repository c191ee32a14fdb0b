#include <cstdlib>

#include "serial/port_names.h"
#include "station/port_watcher.h"

namespace halvane {

std::vector<std::string> PortWatchFolders() {
    if (const char* dir = std::getenv("HALVANE_PORT_DIR")) return {dir};
    return {UserPortFolder()};
}

}  // namespace halvane
