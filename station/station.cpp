#include "station/station.h"

namespace halvane {

const char* UnitOutcomeKey(UnitOutcome outcome) {
    switch (outcome) {
        case UnitOutcome::Pass:
            return "pass";
        case UnitOutcome::Fail:
            return "fail";
        case UnitOutcome::AlreadyDone:
            return "already-done";
    }
    return "fail";
}

const char* UnitOutcomeWord(UnitOutcome outcome) {
    switch (outcome) {
        case UnitOutcome::Pass:
            return "PASS";
        case UnitOutcome::Fail:
            return "FAIL";
        case UnitOutcome::AlreadyDone:
            return "ALREADY DONE";
    }
    return "FAIL";
}

struct Station::State {
    StationJob job;
    const UpgradeSettings& settings;
    StationObserver& observer;
};

Station::Station(StationJob job, const UpgradeSettings& settings, StationObserver& observer)
    : state_(std::make_unique<State>(State{std::move(job), settings, observer})) {}

Station::~Station() = default;

std::optional<std::string> Station::Run() {
    return std::nullopt;
}

void Station::Stop(bool) {}

StationCounts Station::Counts() const {
    return {};
}

const std::string& Station::RunId() const {
    return state_->job.runId;
}

}  // namespace halvane
