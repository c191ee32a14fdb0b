// What an interrupt does to the upgrades under way: the first stops each at
// its next safe point, except a bootloader being written, which is finished
// first (and the technician told so); a second stops them all at once.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace halvane {

class UpgradeEngine;

// How a technician at a console interrupts again.
inline constexpr char kCtrlCAgain[] = "Press Ctrl-C again to stop anyway.";

// `say` shows one engine's notice (by its index); engines that are not running
// are passed over. `again`: how to stop a bootloader being written anyway.
void InterruptUpgrades(const std::vector<UpgradeEngine*>& engines, int count,
                       const std::function<void(std::size_t, const std::string&)>& say,
                       const std::string& again = kCtrlCAgain);

}  // namespace halvane
