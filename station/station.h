// The station: a loop that upgrades each instrument plugged into its ports
// once. Each slot waits for its port to appear (one present at the start counts
// as arrived), identifies the instrument, skips one already upgraded with the
// same images (the repeat guard), upgrades it with the engine as `upgrade`
// does, reports PASS, FAIL or ALREADY DONE, then waits for the port to go
// before it arms again: a unit left plugged in is never upgraded twice. Slots
// run at once, each on its own thread with its own engine; a failure on one
// never stops another. The command line and the window both drive it.
//
// Use:
//   StationJob job;                   // the images as for an upgrade
//   job.request = request;            // its port is ignored
//   job.count = 10;
//   Station station(job, settings, observer);
//   station.Run();                    // on the driver's thread, until the count
//                                     // is reached or Stop; any thread: Stop(false)
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/upgrade_record.h"
#include "protocol/upgrade_engine.h"
#include "settings/upgrade_settings.h"
#include "station/upgrade_interrupt.h"

namespace halvane {

struct StationJob {
    // The slots, as --port takes them (COM name, device path, serial=, location=),
    // one slot each in this order. Empty: every port that appears is a slot,
    // numbered in the order they first appear, but for serial ports built into
    // the computer (no USB adapter, no link in the port folder), which never
    // come or go.
    std::vector<std::string> ports;
    std::optional<int> count;  // units to end (pass, fail or already done); none: no end
    bool again = false;        // the repeat guard off: every unit is upgraded
    UpgradeRequest request;    // the images and limits for every unit; `port` is ignored
    std::optional<UpgradePackage> package;  // the release package the images come from
    std::string runId;                      // in every record; empty: a new one is made
    // How the driver's user stops a bootloader being written anyway (a second Stop).
    std::string stopAgain = kCtrlCAgain;
};

enum class UnitOutcome { Pass, Fail, AlreadyDone };

// "pass", "fail", "already-done".
const char* UnitOutcomeKey(UnitOutcome outcome);
// "PASS", "FAIL", "ALREADY DONE".
const char* UnitOutcomeWord(UnitOutcome outcome);

// A port that has appeared: its COM name and the device and USB adapter behind it.
struct StationPort {
    std::string port;
    std::string device;
    std::string adapterSerial;    // empty when unknown
    std::string adapterLocation;  // empty when unknown
};

// How one unit ended.
struct UnitReport {
    std::size_t slot = 0;
    std::string port;
    std::string serialNumber;  // empty when the instrument was not identified
    UnitOutcome outcome = UnitOutcome::Fail;
    int code = 0;         // as the upgrade's result code (0 for pass and already done)
    std::string message;  // the reason on one line
    std::chrono::milliseconds duration{0};
    int cycle = 0;  // the station's count of units begun, from 1
    // The engine's outcome: targets, identity, messages. For ALREADY DONE the
    // identification's.
    UpgradeOutcome upgrade;
    // An interrupt (Stop) ended the upgrade.
    bool interrupted = false;
};

struct StationCounts {
    int passed = 0;
    int failed = 0;
    int alreadyDone = 0;
    bool interrupted = false;  // a unit was interrupted by Stop

    int Ended() const { return passed + failed + alreadyDone; }
};

// The slot of a notice that is the station's own, no slot's.
inline constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

// What the station tells its driver. Called from the slots' threads, also at
// once for different slots; each slot's calls come in order: Arrived, then the
// host's events, Unit, Removed.
class StationObserver {
public:
    virtual ~StationObserver() = default;
    virtual void Arrived(std::size_t slot, const StationPort& port) = 0;
    // The host for the engine of the unit on `slot`, valid until its Unit call.
    // It must never wait for a person: ShowMessage in the station belongs in the
    // slot's report or panel, not in a box that waits for a click, so that one
    // failure never stops the line.
    virtual UpgradeHost& Host(std::size_t slot, const std::string& port) = 0;
    virtual void Unit(const UnitReport& report, const StationCounts& now) = 0;
    virtual void Removed(std::size_t slot, const std::string& port) = 0;
    // Something to say about a slot that is no unit's end: a record that could
    // not be written ("Warning: ..."), a database that did not answer in time,
    // an interrupt, a port there that this user may not open yet (its unit
    // begins once it may).
    // `slot` is kNoSlot and `port` empty for the station's own (the plant
    // database's sending). Interrupt notices come on the thread that called Stop.
    virtual void Notice(std::size_t slot, const std::string& port, const std::string& text) = 0;
};

class Station {
public:
    Station(StationJob job, const UpgradeSettings& settings, StationObserver& observer);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Runs until the count is reached or Stop is called, then waits for the
    // units under way to end and for the records to be written. Returns the
    // problem that kept it from starting (an image unfit to send, a port
    // selector that names no port), else nothing.
    std::optional<std::string> Run();
    // Any thread. No unit begins after it; the units under way are interrupted
    // as an upgrade is: at their next safe point (a bootloader being written
    // is finished first), with `now` at once.
    void Stop(bool now);
    StationCounts Counts() const;
    const std::string& RunId() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace halvane
