#include <iostream>
#include <vector>

#include "cli/commands.h"
#include "res/string_table.h"
#include "serial/comm.h"
#include "serial/port_names.h"

namespace halvane::cli {

void AddPortsCommand(CLI::App& app, int& status) {
    CLI::App* ports = app.add_subcommand("ports", "List the COM ports that can be opened");
    ports->callback([&status] {
        std::vector<PortSlot> slots(256);
        const PortListing listing = CommEnumPorts(slots.data(), static_cast<int>(slots.size()));
        for (int i = 0; i < listing.found; ++i) {
            const std::string name = std::string("COM") + slots[i].data();
            std::cout << name << '\t' << PortDevicePath(name) << '\n';
        }
        // Ports that exist but are closed to this user would otherwise just be missing.
        const std::vector<std::string>& denied = listing.denied;
        if (!denied.empty()) {
            std::cerr << denied.size() << (denied.size() == 1 ? " port" : " ports")
                      << " could not be opened for lack of access:";
            for (const std::string& name : denied) std::cerr << ' ' << name;
            std::cerr << ".\n" << kSerialPermissionHint << '\n';
        }
        status = kExitOk;
    });
}

}  // namespace halvane::cli
