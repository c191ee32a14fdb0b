#include "cli/port_table.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/text_columns.h"
#include "protocol/messages.h"
#include "serial/port_selector.h"
#include "serial/system_text.h"

namespace halvane::cli {
namespace {

using json = nlohmann::ordered_json;

// The product with its maker, as far as they are known.
std::string Description(const PortIdentity& port) {
    if (port.product && port.manufacturer) return *port.product + " (" + *port.manufacturer + ")";
    if (port.product) return *port.product;
    if (port.manufacturer) return *port.manufacturer;
    return port.description.value_or("");
}

constexpr std::size_t kDeviceShownLimit = 4096;  // characters, as a path may be long

// The location as --port takes it: one port of an adapter with several is
// named by its interface (location=1-2.3:1.1).
std::string LocationCell(const PortIdentity& port, const std::vector<PortIdentity>& ports) {
    if (const auto unique = UniqueLocationSelector(port, ports)) return OneLine(*unique);
    return port.location ? "location=" + OneLine(*port.location) : "";
}

struct Row {
    std::string name;
    std::vector<std::string> cells;  // device, then the adapter's columns
};

json Text(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

json Id(const std::optional<std::uint16_t>& id) {
    if (!id) return nullptr;
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(*id));
    return hex;
}

}  // namespace

std::vector<std::string> PortTableLines(const std::vector<PortIdentity>& ports) {
    std::vector<Row> rows;
    std::vector<std::size_t> widths;
    for (const PortIdentity& port : ports) {
        // The device is a link's target: whoever made the link chose its bytes.
        Row row{port.port, {ShownSystemText(port.device, kDeviceShownLimit)}};
        // A port without a USB identity is listed as it always was.
        if (port.vid) {
            row.cells.push_back(OneLine(Description(port)));
            row.cells.push_back(port.serial ? "serial=" + OneLine(*port.serial) : "");
            row.cells.push_back(LocationCell(port, ports));
        }
        if (widths.size() < row.cells.size()) widths.resize(row.cells.size(), 0);
        // The last column is never padded, so it does not widen the others.
        for (std::size_t c = 0; c + 1 < row.cells.size(); ++c) {
            widths[c] = std::max(widths[c], Columns(row.cells[c]));
        }
        rows.push_back(std::move(row));
    }
    std::vector<std::string> lines;
    for (const Row& row : rows) {
        std::string line = row.name + '\t';
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            line +=
                c + 1 < row.cells.size() ? Padded(row.cells[c], widths[c]) + "  " : row.cells[c];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string PortsJson(const std::vector<PortIdentity>& ports) {
    json array = json::array();
    for (const PortIdentity& port : ports) {
        array.push_back(
            {{"port", port.port},
             {"device", port.device.empty() ? json(nullptr) : json(port.device)},
             {"description", Text(port.description)},
             {"manufacturer", Text(port.manufacturer)},
             {"product", Text(port.product)},
             {"vid", Id(port.vid)},
             {"pid", Id(port.pid)},
             {"serial", Text(port.serial)},
             {"location", Text(port.location)},
             {"interface", port.interfaceNumber ? json(*port.interfaceNumber) : json(nullptr)},
             {"byId", Text(port.byId)},
             {"byPath", Text(port.byPath)}});
    }
    // A device path that is not UTF-8 gets U+FFFD rather than failing the listing.
    return array.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace halvane::cli
