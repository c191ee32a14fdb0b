// The station's way into its window: what the slots' threads tell is queued
// to the window's user-interface thread and never waits for it, so that no
// unit is held up by the window and no message waits for a click.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "station/station.h"
#include "wizard/ui_queue.h"

namespace halvane {

class StationWindow;

class StationBridge : public StationObserver {
public:
    explicit StationBridge(StationWindow& window);
    ~StationBridge() override;

    void Arrived(std::size_t slot, const StationPort& port) override;
    UpgradeHost& Host(std::size_t slot, const std::string& port) override;
    void Unit(const UnitReport& report, const StationCounts& now) override;
    void Removed(std::size_t slot, const std::string& port) override;
    void Notice(std::size_t slot, const std::string& port, const std::string& text) override;
    // The station's Run has returned, with the problem that kept it from starting.
    void Ended(std::optional<std::string> problem);

    // From now on nothing reaches the window. On the user-interface thread.
    void Close() { queue_.Close(); }

private:
    class SlotHost;

    StationWindow& window_;
    UiQueue queue_;
    std::mutex mutex_;
    std::map<std::size_t, std::unique_ptr<SlotHost>> hosts_;
};

}  // namespace halvane
