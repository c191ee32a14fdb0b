/*
 * Lists the serial ports in three steps: the system's ports are enumerated, described by name,
 * then printed as a table or a JSON array. Ports refused for lack of access are reported apart, on
 * standard error, so the list on standard output stays parseable.
 */
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <vector>

#include "cli/commands.h"
#include "cli/port_table.h"
#include "res/string_table.h"
#include "serial/comm.h"
#include "serial/port_identity.h"

namespace halvane::cli {

void AddPortsCommand(CLI::App& app, int& status) {
    CLI::App* ports = app.add_subcommand("ports", "List the COM ports that can be opened");
    // Shared with the callback, which runs after this function has returned.
    auto json = std::make_shared<bool>(false);
    ports->add_flag("--json", *json,
                    "Print a JSON array: port, device, description, manufacturer, product, vid, "
                    "pid, serial, location, byId, byPath (null where unknown)");
    ports->callback([json, &status] {
        std::vector<PortSlot> slots(256);
        const PortListing listing = CommEnumPorts(slots.data(), static_cast<int>(slots.size()));
        std::vector<std::string> names;
        // Only the first found slots are read. A slot holding 7 becomes COM7, the form
        // DescribePorts is given.
        for (int i = 0; i < listing.found; ++i)
            names.push_back(std::string("COM") + slots[i].data());
        const std::vector<PortIdentity> identities = DescribePorts(names);
        if (*json) {
            std::cout << PortsJson(identities) << '\n';
        } else {
            for (const std::string& line : PortTableLines(identities)) std::cout << line << '\n';
        }
        // Ports that exist but are closed to this user would otherwise just be missing.
        const std::vector<std::string>& denied = listing.denied;
        if (!denied.empty()) {
            std::cerr << denied.size() << (denied.size() == 1 ? " port" : " ports")
                      << " could not be opened for lack of access:";
            for (const std::string& name : denied) std::cerr << ' ' << name;
            std::cerr << ".\n" << kSerialPermissionHint << '\n';
        }
        // Finding no ports, or being denied some, still counts as success.
        status = kExitOk;
    });
}

}  // namespace halvane::cli
