// The targets' settings one field at a time, as the settings tests compare them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "settings/upgrade_settings.h"

namespace halvane::test {

template <typename T>
std::vector<T> Column(const UpgradeSettings& s, T TargetSettings::*field) {
    std::vector<T> column;
    for (const TargetSettings& target : s.targets) column.push_back(target.*field);
    return column;
}

inline std::array<std::int32_t, kTargetCount> Checks(const UpgradeSettings& s) {
    std::array<std::int32_t, kTargetCount> checks{};
    for (std::size_t t = 0; t < checks.size(); ++t) checks[t] = s.targets[t].checked;
    return checks;
}

inline void SetChecks(UpgradeSettings& s, const std::array<std::int32_t, kTargetCount>& checks) {
    for (std::size_t t = 0; t < checks.size(); ++t) s.targets[t].checked = checks[t];
}

}  // namespace halvane::test
