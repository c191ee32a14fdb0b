/*
 * Turns the selectors into port names one by one, in the order given. The list of present ports is
 * fetched at most once and shared by the selectors after it, and the first selector that cannot be
 * resolved ends the work with an error.
 */
#include "cli/port_options.h"

#include "cli/port_table.h"
#include "serial/port_identity.h"
#include "serial/port_selector.h"

namespace halvane::cli {

PortOptions ResolvePortOptions(const std::vector<std::string>& selectors) {
    PortOptions resolved;
    // The system is asked only when a value is more than a COM name.
    std::optional<std::vector<PortIdentity>> present;
    for (const std::string& selector : selectors) {
        // Once set, the list is reused even if it is empty, since the test is on the optional and
        // not on its contents.
        if (!present && SelectorNeedsPorts(selector)) present = DescribePorts(PresentPortNames());
        const std::string key = IsDevicePathSelector(selector) ? DeviceKeyOfPath(selector) : "";
        const PortChoice choice =
            ChoosePort(selector, present ? *present : std::vector<PortIdentity>{}, key);
        if (!choice.problem.empty()) {
            std::string error = "--port " + choice.problem;
            if (!present || present->empty()) {
                error += "\nNo serial port is there.";
            } else {
                error += "\nThe ports there are:";
                for (const std::string& line : PortTableLines(*present)) error += "\n  " + line;
            }
            resolved.error = error;
            // Names resolved before this one stay in ports, so callers must look at error first.
            return resolved;
        }
        resolved.ports.push_back(choice.port);
    }
    return resolved;
}

}  // namespace halvane::cli
