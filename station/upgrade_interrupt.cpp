/*
 * Passes one interrupt on to the engines in turn and chooses the notice shown for each from the
 * interrupt count and the target it is on.
 */
#include "station/upgrade_interrupt.h"

#include "protocol/upgrade_engine.h"

namespace halvane {

void InterruptUpgrades(const std::vector<UpgradeEngine*>& engines, int count,
                       const std::function<void(std::size_t, const std::string&)>& say,
                       const std::string& again) {
    const bool now = count >= 2;
    for (std::size_t i = 0; i < engines.size(); ++i) {
        UpgradeEngine& engine = *engines[i];
        // Read before Interrupt, so that the notice fits the target that was current when the
        // interrupt came.
        const bool bootloader = engine.CurrentTarget() == TARGET_BOOT;
        engine.Interrupt(now);
        if (now) {
            say(i, "Stopping now.");
        } else if (bootloader) {
            say(i,
                "The bootloader is being written; stopping now could make the instrument "
                "unusable. " +
                    again);
        } else {
            say(i, "Interrupted: stopping at the next safe point.");
        }
    }
}

}  // namespace halvane
