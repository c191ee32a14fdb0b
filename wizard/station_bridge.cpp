/*
 * Turns what the station and its engines report on their own threads into calls on the window.
 * Each report is packed with copies of its values into a closure and put on one queue, which runs
 * it later on the user-interface thread. Reports about a slot as a whole come straight to the
 * bridge; those of a running upgrade come through that slot's host, which adds the slot number.
 */
#include "wizard/station_bridge.h"

#include "protocol/progress.h"
#include "wizard/station_window.h"

namespace halvane {

// The engine's host for one slot: its course and messages go to the slot's panel.
class StationBridge::SlotHost : public UpgradeHost {
public:
    SlotHost(StationBridge& bridge, std::size_t slot) : bridge_(bridge), slot_(slot) {}

    void ShowMessage(const std::string& text) override {
        Post([slot = slot_, text](StationWindow& w) { w.OnSlotMessage(slot, text); });
    }
    void StageChanged(UpgradeStage stage) override {
        const char* text = nullptr;
        switch (stage) {
            case UpgradeStage::CheckingImages:
                text = "Checking the images\u2026";
                break;
            case UpgradeStage::Connecting:
                text = "Connecting\u2026";
                break;
            case UpgradeStage::Downloading:
                text = "Downloading\u2026";
                break;
            case UpgradeStage::Waiting:
            case UpgradeStage::Finished:
                // Nothing is posted for these two, so the panel keeps its last stage text.
                return;
        }
        Post([slot = slot_, text = std::string(text)](StationWindow& w) { w.OnStage(slot, text); });
    }
    void Identified(const InstrumentInfo& info) override {
        Post([slot = slot_, serial = info.serialNumber](StationWindow& w) {
            w.OnIdentified(slot, serial);
        });
    }
    void TargetStageBegan(int target, TargetStage stage) override {
        Post([slot = slot_, text = TargetStageText(target, stage)](StationWindow& w) {
            w.OnStage(slot, text);
        });
    }
    void ProgressMoved(int perMille) override {
        Post([slot = slot_, perMille](StationWindow& w) { w.OnProgress(slot, perMille); });
    }

private:
    template <class Work>
    void Post(Work work) {
        // The closure holds the window and the work but not this host. The work is called as
        // const, so it must not be a mutable lambda.
        bridge_.queue_.Post([&window = bridge_.window_, work = std::move(work)] { work(window); });
    }

    StationBridge& bridge_;
    std::size_t slot_;
};

StationBridge::StationBridge(StationWindow& window) : window_(window), queue_(window) {}

// Defined here because destroying the map of hosts needs SlotHost complete, and the header only
// declares it.
StationBridge::~StationBridge() = default;

void StationBridge::Arrived(std::size_t slot, const StationPort& port) {
    queue_.Post([&window = window_, slot, port] { window.OnArrived(slot, port); });
}

UpgradeHost& StationBridge::Host(std::size_t slot, const std::string&) {
    const std::lock_guard lock(mutex_);
    // The lock guards the map alone. A host is made at the slot's first request and then reused
    // for its later units; being held by pointer, it stays where it is as other slots are added.
    std::unique_ptr<SlotHost>& host = hosts_[slot];
    if (!host) host = std::make_unique<SlotHost>(*this, slot);
    return *host;
}

void StationBridge::Unit(const UnitReport& report, const StationCounts& now) {
    queue_.Post([&window = window_, report, now] { window.OnUnit(report, now); });
}

void StationBridge::Removed(std::size_t slot, const std::string&) {
    queue_.Post([&window = window_, slot] { window.OnRemoved(slot); });
}

void StationBridge::Notice(std::size_t slot, const std::string& port, const std::string& text) {
    queue_.Post([&window = window_, slot, port, text] { window.OnNotice(slot, port, text); });
}

// Called on the thread that OnEnded joins, so this must return without waiting for the window, or
// each would wait for the other.
void StationBridge::Ended(std::optional<std::string> problem) {
    queue_.Post([&window = window_, problem = std::move(problem)] { window.OnEnded(problem); });
}

}  // namespace halvane
