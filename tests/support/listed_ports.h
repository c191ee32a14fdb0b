// The COM names a port listing offers, lowest first, as the port list shows them.
#pragma once

#include <string>
#include <vector>

#include "serial/comm.h"

namespace halvane::test {

inline std::vector<std::string> ListedPorts() {
    std::vector<PortSlot> slots(256);
    const int found = CommEnumPorts(slots.data(), 256).found;
    std::vector<std::string> names;
    for (int i = 0; i < found; ++i) names.push_back(std::string("COM") + slots[i].data());
    return names;
}

}  // namespace halvane::test
