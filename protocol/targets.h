// Everything that differs between the four targets, in one table: the commands
// the bootloader takes for each, and the names each front end shows for it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace halvane {

enum TargetIndex : int {
    TARGET_BOOT = 0,
    TARGET_MAIN = 1,
    TARGET_INT_SENSOR = 2,
    TARGET_EXT_SENSOR = 3,
};
inline constexpr int kTargetCount = 4;

struct TargetFacts {
    TargetIndex index;
    char eraseCommand;       // '\0': the target is written without an erase
    char writeCommand;       // answered with "Please send a mot file"
    const char* shortName;   // in failure messages: "[Boot]"
    const char* prefix;      // of the progress texts: "[Bootloader]:"
    const char* option;      // halvane-cli's option for its image: "--boot"
    const char* optionHelp;  // what that option names
    const char* label;       // the default check-box label of the settings file
    const char* fileName;    // the default image file name of the settings file

    bool Erases() const { return eraseCommand != '\0'; }
};

inline constexpr std::array<TargetFacts, kTargetCount> kTargets = {{
    {TARGET_BOOT, '7', '8', "Boot", "[Bootloader]:", "--boot", "Bootloader image",
     "Bootloader File Name", "Bootloader.mot"},
    {TARGET_MAIN, '3', '4', "Firm", "[MainFirm]:", "--main", "Main firmware image",
     "MainFirm File Name", "MainFirmware.mot"},
    {TARGET_INT_SENSOR, '\0', '6', "Sub cpu", "[IntSensor]:", "--int-sensor",
     "Internal-sensor image", "IntSensor File Name", "InternalSensor.mot"},
    {TARGET_EXT_SENSOR, '\0', 'a', "Sub cpu2", "[ExtSensor]:", "--ext-sensor",
     "External-sensor image", "ExtSensor File Name", "ExternalSensor.mot"},
}};

// The facts of target 0 to 3; the caller checks the range.
inline const TargetFacts& Target(int target) {
    return kTargets[static_cast<std::size_t>(target)];
}

// The target's short name in failure messages ("Boot" ... "Sub cpu2").
inline const char* TargetName(int target) {
    return Target(target).shortName;
}

// The target's name as the window's rows and progress texts give it and the
// history records it ("MainFirm"): its prefix without the brackets and colon.
constexpr std::string_view TargetRowName(int target) {
    const std::string_view prefix = kTargets[static_cast<std::size_t>(target)].prefix;
    return prefix.substr(1, prefix.size() - 3);
}

}  // namespace halvane
