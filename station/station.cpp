#include "station/station.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "history/history_db.h"
#include "history/history_sender.h"
#include "history/record_id.h"
#include "res/string_table.h"
#include "serial/com_name.h"
#include "serial/comm.h"
#include "serial/port_identity.h"
#include "serial/port_selector.h"
#include "station/port_watcher.h"
#include "station/repeat_guard.h"
#include "station/upgrade_interrupt.h"

namespace halvane {
namespace {

// The longest the repeat guard waits for the plant database: a slow one never
// holds a unit up for long.
constexpr std::chrono::milliseconds kGuardDeadline{2000};
// Without a watch on the port folders (the system refused one), or while a port is
// there that this user may not open yet, a look this often.
constexpr std::chrono::milliseconds kUnwatchedLook{500};

// A new device node belongs to root until udev has given it its group and mode.
constexpr char kDeniedWait[] =
    "Waiting until this user may open the port: a new device is opened to its users a "
    "moment after it appears, and its unit begins then. If the wait lasts: ";

constexpr char kAlreadyDoneText[] =
    "Already upgraded with these images (see the history); nothing was erased.";

// A port there is, and the device behind it: a port that went and came back
// between two looks has another device.
struct Present {
    std::string port;
    std::string deviceKey;
    bool denied = false;  // this user may not open it (yet)
};

// A port that never comes or goes (a serial port built into the computer): no
// USB adapter, and no link of the port folder. Without --port it is no slot.
bool BuiltIn(const PortIdentity& port, const std::vector<std::string>& folders) {
    if (port.vid) return false;
    std::error_code error;
    return std::none_of(folders.begin(), folders.end(), [&](const std::string& folder) {
        return std::filesystem::is_symlink(std::filesystem::path(folder) / port.port, error);
    });
}

std::chrono::milliseconds Took(const UpgradeOutcome& outcome) {
    const auto end = outcome.ended != std::chrono::system_clock::time_point{}
                         ? outcome.ended
                         : std::chrono::system_clock::now();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(end - outcome.started);
    return std::max(took, std::chrono::milliseconds(0));
}

}  // namespace

namespace {

struct OutcomeNames {
    const char* key;
    const char* word;
};
// By UnitOutcome.
constexpr OutcomeNames kOutcomeNames[] = {
    {"pass", "PASS"}, {"fail", "FAIL"}, {"already-done", "ALREADY DONE"}};

}  // namespace

const char* UnitOutcomeKey(UnitOutcome outcome) {
    return kOutcomeNames[static_cast<std::size_t>(outcome)].key;
}

const char* UnitOutcomeWord(UnitOutcome outcome) {
    return kOutcomeNames[static_cast<std::size_t>(outcome)].word;
}

struct Station::State {
    enum class Phase {
        Waiting,  // for its port
        Busy,     // a unit is under way
        Done,     // its unit has ended: waiting for the port to go
    };
    struct Slot {
        std::string selector;  // empty: the slot of the port it was made for
        std::string port;
        std::string deviceKey;
        Phase phase = Phase::Waiting;
        std::string deniedTold;           // the device whose closed port was told, once
        UpgradeEngine* engine = nullptr;  // the unit's, while it runs
        std::thread thread;
    };

    State(StationJob j, const UpgradeSettings& s, StationObserver& o)
        : job(std::move(j)), settings(s), observer(o) {}

    // The ports there are now; a selector's slot gets the port it names.
    std::vector<Present> Look() const;
    // On the driver's thread, with the lock held: arms slots whose port went and
    // starts units on those whose port is there. Lets the lock go while it tells
    // the observer.
    void Step(std::unique_lock<std::mutex>& lock, const std::vector<Present>& present);
    void Begin(std::size_t slot, const std::string& port, int cycle);
    void RunUnit(std::size_t slot, const std::string& port, int cycle);
    bool Finished() const;  // under the lock
    bool AnyBusy() const;

    StationJob job;
    const UpgradeSettings& settings;
    StationObserver& observer;
    HistoryDatabase database;
    std::string historyPath;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool portsChanged = true;
    int stops = 0;
    StationCounts counts;
    int begun = 0;
    bool awaitingAccess = false;  // a port is there that this user may not open yet
    std::deque<Slot> slots;       // references stay valid as slots are added
    std::optional<HistorySender> sender;
};

std::vector<Present> Station::State::Look() const {
    const std::vector<std::string> names = PresentPortNames();
    std::vector<Present> present;
    if (job.ports.empty()) {
        const std::vector<std::string> folders = PortWatchFolders();
        for (const PortIdentity& port : DescribePorts(names)) {
            if (!BuiltIn(port, folders)) present.push_back({port.port, port.deviceKey});
        }
    } else {
        std::vector<PortIdentity> ports;
        const bool describe = std::any_of(job.ports.begin(), job.ports.end(), SelectorNeedsPorts);
        if (describe) ports = DescribePorts(names);
        for (const std::string& selector : job.ports) {
            const std::string key = IsDevicePathSelector(selector) ? DeviceKeyOfPath(selector) : "";
            const std::string chosen = ChoosePort(selector, ports, key).port;
            const std::string wanted = CanonicalComName(chosen).value_or(chosen);
            // A COM name, in any case, waits until the port of that name is there.
            // A port that two selectors name belongs to the first: one engine per port.
            const auto listed = std::find_if(names.begin(), names.end(), [&](const auto& name) {
                return CanonicalComName(name).value_or(name) == wanted;
            });
            const bool taken = listed != names.end() &&
                               std::any_of(present.begin(), present.end(),
                                           [&](const Present& p) { return p.port == *listed; });
            if (listed == names.end() || taken) {
                present.emplace_back();
            } else {
                present.push_back({*listed, PortDeviceKey(*listed)});
            }
        }
    }
    for (Present& p : present) {
        if (!p.port.empty()) p.denied = CommJudgePort(p.port) == PortOpenError::Permission;
    }
    return present;
}

void Station::State::Step(std::unique_lock<std::mutex>& lock, const std::vector<Present>& present) {
    if (job.ports.empty()) {
        // Every port that appears is a slot, in the order they first appear.
        for (const Present& p : present) {
            const bool known = std::any_of(slots.begin(), slots.end(),
                                           [&](const Slot& s) { return s.port == p.port; });
            if (!known) slots.emplace_back().port = p.port;
        }
    }
    const auto presentOn = [&](std::size_t i) -> const Present* {
        if (!job.ports.empty()) return present[i].port.empty() ? nullptr : &present[i];
        const auto at = std::find_if(present.begin(), present.end(),
                                     [&](const Present& p) { return p.port == slots[i].port; });
        return at == present.end() ? nullptr : &*at;
    };
    std::vector<std::pair<std::size_t, std::string>> removed;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot& slot = slots[i];
        const Present* there = presentOn(i);
        if (slot.phase == Phase::Done &&
            (there == nullptr || there->port != slot.port || there->deviceKey != slot.deviceKey)) {
            // Ended in its thread: joined at once.
            if (slot.thread.joinable()) slot.thread.join();
            slot.phase = Phase::Waiting;
            removed.emplace_back(i, slot.port);
        }
    }
    // A slot's removal is told before its next unit arrives.
    if (!removed.empty()) {
        lock.unlock();
        for (const auto& [slot, port] : removed) observer.Removed(slot, port);
        lock.lock();
    }
    awaitingAccess = false;
    std::vector<std::pair<std::size_t, std::string>> closed;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot& slot = slots[i];
        const Present* there = presentOn(i);
        const bool more = !job.count || begun < *job.count;
        if (there == nullptr) slot.deniedTold.clear();
        if (slot.phase == Phase::Waiting && there != nullptr && stops == 0 && more) {
            // Begun now, the unit would fail for a port that opens a moment later.
            if (there->denied) {
                awaitingAccess = true;
                const std::string device = there->port + " " + there->deviceKey;
                if (slot.deniedTold != device) closed.emplace_back(i, there->port);
                slot.deniedTold = device;
                continue;
            }
            slot.deniedTold.clear();
            slot.phase = Phase::Busy;
            slot.port = there->port;
            slot.deviceKey = there->deviceKey;
            Begin(i, slot.port, ++begun);
        }
    }
    if (!closed.empty()) {
        lock.unlock();
        for (const auto& [slot, port] : closed)
            observer.Notice(slot, port, std::string(kDeniedWait) + kSerialPermissionHint);
        lock.lock();
    }
}

void Station::State::Begin(std::size_t slot, const std::string& port, int cycle) {
    Slot& s = slots[slot];
    if (s.thread.joinable()) s.thread.join();
    try {
        s.thread = std::thread([this, slot, port, cycle] { RunUnit(slot, port, cycle); });
    } catch (const std::system_error&) {
        // Tried again at the next look.
        s.phase = Phase::Waiting;
        --begun;
    }
}

void Station::State::RunUnit(std::size_t slot, const std::string& port, int cycle) {
    const PortIdentity identity = DescribePort(port);
    observer.Arrived(slot, StationPort{.port = port,
                                       .device = identity.device,
                                       .adapterSerial = identity.serial.value_or(""),
                                       .adapterLocation = identity.location.value_or("")});
    UpgradeRequest request = job.request;
    request.port = port;
    auto engine = std::make_unique<UpgradeEngine>(std::move(request), observer.Host(slot, port));
    {
        std::lock_guard lock(mutex);
        slots[slot].engine = engine.get();
        if (stops > 0) engine->Interrupt(stops >= 2);
    }
    // Identified, then guarded, then downloaded: the port is opened once.
    bool alreadyDone = false;
    bool downloaded = false;
    if (engine->CheckImages() && engine->Start(UpgradeStep::Connect)) {
        engine->Join();
        if (engine->Identity()) {
            if (!job.again) {
                const std::optional<HistoryPackage> package =
                    job.package ? std::optional(job.package->package) : std::nullopt;
                const auto deadline = std::min(HistorySendDeadline(settings), kGuardDeadline);
                const GuardAnswer answer = AlreadyUpgraded(
                    engine->Identity()->serialNumber, GuardImagesOf(engine->Outcome(), package),
                    historyPath, database, deadline);
                if (answer.notice) observer.Notice(slot, port, *answer.notice);
                alreadyDone = answer.alreadyDone;
            }
            if (!alreadyDone && engine->Start(UpgradeStep::Download)) {
                engine->Join();
                downloaded = true;
            }
        }
    }
    engine->ClosePort();
    if (!downloaded) engine->Finish();
    const UpgradeOutcome& outcome = engine->Outcome();

    UnitReport report;
    report.slot = slot;
    report.port = port;
    report.serialNumber = outcome.identity ? outcome.identity->serialNumber : "";
    report.cycle = cycle;
    report.duration = Took(outcome);
    report.upgrade = outcome;
    if (alreadyDone) {
        report.outcome = UnitOutcome::AlreadyDone;
        report.message = kAlreadyDoneText;
    } else {
        report.outcome = outcome.Succeeded() ? UnitOutcome::Pass : UnitOutcome::Fail;
        report.code = outcome.resultCode;
        report.message = ResultMessage(outcome);
        report.interrupted = outcome.failure == UpgradeFailure::Interrupted;
        // Every upgrade attempted is recorded, as the upgrade command records it.
        const auto warning = RecordUpgradeOutcome(outcome, settings, std::nullopt, job.package,
                                                  HistoryStation{.run = job.runId, .cycle = cycle});
        if (warning) observer.Notice(slot, port, "Warning: " + *warning);
    }
    StationCounts now;
    {
        std::lock_guard lock(mutex);
        slots[slot].engine = nullptr;
        switch (report.outcome) {
            case UnitOutcome::Pass:
                ++counts.passed;
                break;
            case UnitOutcome::Fail:
                ++counts.failed;
                break;
            case UnitOutcome::AlreadyDone:
                ++counts.alreadyDone;
                break;
        }
        counts.interrupted = counts.interrupted || report.interrupted;
        now = counts;
    }
    engine.reset();
    observer.Unit(report, now);
    if (!alreadyDone && database.IsSet() && sender) {
        // On the sender's thread: the next unit never waits for the network.
        sender->Send(database, historyPath, HistorySendDeadline(settings));
    }
    {
        std::lock_guard lock(mutex);
        slots[slot].phase = Phase::Done;
        portsChanged = true;
    }
    changed.notify_all();
}

bool Station::State::AnyBusy() const {
    return std::any_of(slots.begin(), slots.end(),
                       [](const Slot& s) { return s.phase == Phase::Busy; });
}

bool Station::State::Finished() const {
    const bool counted = job.count && counts.Ended() >= *job.count;
    return (stops > 0 || counted) && !AnyBusy();
}

Station::Station(StationJob job, const UpgradeSettings& settings, StationObserver& observer)
    : state_(std::make_unique<State>(std::move(job), settings, observer)) {
    if (state_->job.runId.empty()) state_->job.runId = NewHistoryId();
    if (!state_->job.ports.empty()) {
        for (const std::string& selector : state_->job.ports)
            state_->slots.emplace_back().selector = selector;
    }
}

Station::~Station() {
    // A station destroyed without Run's end still waits for its units.
    Stop(true);
    for (State::Slot& slot : state_->slots) {
        if (slot.thread.joinable()) slot.thread.join();
    }
}

std::optional<std::string> Station::Run() {
    State& s = *state_;
    // A slot whose selector can never name a port would wait for ever.
    for (const std::string& selector : s.job.ports) {
        if (auto problem = SelectorProblem(selector)) return problem;
    }
    // Once for all: an unfit image stops the station before any port is opened.
    CheckedImages checked;
    if (const auto problem = CheckUpgradeImages(s.job.request, checked)) return problem;
    s.job.request.checked = checked;
    s.database = HistoryDatabaseOf(s.settings);
    s.historyPath = HistoryFilePath();
    if (s.database.IsSet()) {
        s.sender.emplace([&s](const std::optional<std::string>& warning) {
            if (warning) s.observer.Notice(kNoSlot, "", "Warning: " + *warning);
        });
    }

    PortWatcher watcher(PortWatchFolders(), [&s] {
        {
            std::lock_guard lock(s.mutex);
            s.portsChanged = true;
        }
        s.changed.notify_all();
    });
    std::unique_lock lock(s.mutex);
    while (!s.Finished()) {
        if (s.portsChanged && s.stops == 0) {
            s.portsChanged = false;
            lock.unlock();
            const std::vector<Present> present = s.Look();
            lock.lock();
            s.Step(lock, present);
            continue;
        }
        // A port's permissions change without a word from the watcher.
        if (watcher.Active() && !s.awaitingAccess) {
            s.changed.wait(lock);
        } else if (s.changed.wait_for(lock, kUnwatchedLook) == std::cv_status::timeout) {
            s.portsChanged = true;
        }
    }
    lock.unlock();
    for (State::Slot& slot : s.slots) {
        if (slot.thread.joinable()) slot.thread.join();
    }
    // A send under way is given up: what it leaves stays in the history file
    // for the driver's last send (SendUpgradeHistory) or the next run.
    s.sender.reset();
    return std::nullopt;
}

void Station::Stop(bool now) {
    State& s = *state_;
    struct Said {
        std::size_t slot;
        std::string port;
        std::string text;
    };
    std::vector<Said> said;
    {
        std::lock_guard lock(s.mutex);
        s.stops = now ? 2 : std::min(s.stops + 1, 2);
        std::vector<UpgradeEngine*> engines;
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < s.slots.size(); ++i) {
            if (s.slots[i].engine == nullptr) continue;
            engines.push_back(s.slots[i].engine);
            at.push_back(i);
        }
        InterruptUpgrades(
            engines, s.stops,
            [&](std::size_t i, const std::string& text) {
                said.push_back({at[i], s.slots[at[i]].port, text});
            },
            s.job.stopAgain);
    }
    s.changed.notify_all();
    for (const Said& notice : said) s.observer.Notice(notice.slot, notice.port, notice.text);
}

StationCounts Station::Counts() const {
    std::lock_guard lock(state_->mutex);
    return state_->counts;
}

const std::string& Station::RunId() const {
    return state_->job.runId;
}

}  // namespace halvane
