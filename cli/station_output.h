// How `station` shows its course: one line per unit on the console (with a
// live line while units are upgraded), or JSON events for programs. The same
// object is the command's presenter (its messages, the package) and the
// station's observer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/presenter.h"
#include "station/station.h"

namespace halvane::cli {

class StationOutput : public Presenter, public StationObserver {
public:
    // A presenter's host is the station's: the command runs no engine itself.
    UpgradeHost& Host(std::size_t slot, const std::string& port, std::function<void()>) final {
        return Host(slot, port);
    }
    UpgradeHost& Host(std::size_t slot, const std::string& port) override = 0;
    void Ended(std::size_t, const UpgradeOutcome&, const std::string&,
               const std::optional<std::string>&) final {}

    // The station is about to wait for its units: `ports` the selectors, empty for every port.
    virtual void Waiting(const std::vector<std::string>& ports) = 0;
    // The station has ended with these counts.
    virtual void Finished(const StationCounts& counts) = 0;
};

// The line of one unit: "PASS  COM3  23051234  MainFirm, IntSensor  31.2 s   (3
// passed, 0 failed, 1 already done)", a failure's code and reason before the
// counts; the word coloured when `colour`.
std::string UnitLine(const UnitReport& report, const StationCounts& counts, bool colour);

// The last event of station --json: the counts and the exit status.
nlohmann::ordered_json StationSummary(const StationCounts& counts, int exitStatus);

// `live`: a terminal, where the word is coloured and a live line shows the
// units under way.
std::unique_ptr<StationOutput> MakeStationConsole(bool live);
std::unique_ptr<StationOutput> MakeStationJson();

}  // namespace halvane::cli
