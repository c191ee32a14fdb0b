// station --json: the units' events as upgrade tells them, with arrived, unit
// and removed around them, and the summary of the counts last.
#include <iostream>
#include <map>
#include <memory>
#include <mutex>

#include "cli/json_events.h"
#include "cli/json_host.h"
#include "cli/package_event.h"
#include "cli/station_output.h"

namespace halvane::cli {
namespace {

// Turns the station's calls into events on one shared JsonEvents, built on standard output and
// standard error. mutex_ guards only hosts_ and counts_; events are written without holding it, so
// slow output does not hold up a call that needs the map or the counts.
class StationJson final : public StationOutput {
public:
    StationJson() : events_(std::cout, std::cerr) {}

    void Say(const std::string& text) override { events_.Message({}, text); }
    void PackageLoaded(const LoadedPackage& package) override {
        events_.Whole(PackageEvent(package));
    }
    // Waiting puts out no event; it is overridden because StationOutput leaves it pure virtual.
    void Waiting(const std::vector<std::string>&) override {}

    void Arrived(std::size_t, const StationPort& port) override {
        events_.Whole(Json{{"event", "arrived"},
                           {"port", SafeText(port.port)},
                           {"device", TextOrNull(port.device)},
                           {"adapterSerial", TextOrNull(port.adapterSerial)},
                           {"adapterLocation", TextOrNull(port.adapterLocation)}});
    }

    UpgradeHost& Host(std::size_t slot, const std::string& port) override {
        std::lock_guard lock(mutex_);
        auto& host = hosts_[slot];
        // A new host for a slot destroys the one before it, so a reference handed out earlier for
        // that slot must no longer be in use. Hosts of other slots stay where they are, as the map
        // holds pointers.
        host = std::make_unique<JsonHost>(events_, port);
        return *host;
    }

    void Unit(const UnitReport& report, const StationCounts& now) override {
        // A unit already done gets no result event; any other outcome gives result first, then
        // unit.
        if (report.outcome != UnitOutcome::AlreadyDone) {
            Json result{{"event", "result"}};
            // update puts the port's result keys behind event; a key of the same name would
            // replace it.
            result.update(PortResult(report.upgrade));
            events_.Whole(result);
        }
        events_.Whole(Json{{"event", "unit"},
                           {"port", SafeText(report.port)},
                           {"serialNumber", TextOrNull(report.serialNumber)},
                           {"outcome", UnitOutcomeKey(report.outcome)},
                           {"code", report.code},
                           {"message", SafeText(report.message)},
                           {"durationMs", report.duration.count()},
                           {"cycle", report.cycle}});
        // The counts are kept after each unit, so Close has figures even when Finished was not
        // called.
        std::lock_guard lock(mutex_);
        counts_ = now;
    }

    void Removed(std::size_t, const std::string& port) override {
        events_.Whole(Json{{"event", "removed"}, {"port", SafeText(port)}});
    }

    void Notice(std::size_t slot, const std::string& port, const std::string& text) override {
        // Without a slot the text belongs to no one port, so the port passed in is dropped.
        events_.Message(slot == kNoSlot ? std::string() : port, text);
    }

    void Finished(const StationCounts& counts) override {
        std::lock_guard lock(mutex_);
        counts_ = counts;
    }

    int Close(int status) override {
        StationCounts counts;
        {
            std::lock_guard lock(mutex_);
            // Copied under the lock, so that the summary is written after its release.
            counts = counts_;
        }
        events_.Whole(StationSummary(counts, status));
        return status;
    }

private:
    JsonEvents events_;
    std::mutex mutex_;
    std::map<std::size_t, std::unique_ptr<JsonHost>> hosts_;
    StationCounts counts_;
};

}  // namespace

Json StationSummary(const StationCounts& counts, int exitStatus) {
    return Json{{"event", "summary"},
                {"passed", counts.passed},
                {"failed", counts.failed},
                {"alreadyDone", counts.alreadyDone},
                {"exitStatus", exitStatus}};
}

std::unique_ptr<StationOutput> MakeStationJson() {
    return std::make_unique<StationJson>();
}

}  // namespace halvane::cli
