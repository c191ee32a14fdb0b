/*
 * Runs one engine per port and turns their outcomes into one exit status. RunEngines starts the
 * engines, waits until the presenter has seen them all end, joins them and only then drops the
 * interrupt watch. An engine's end comes back through the callback handed to the presenter and
 * reaches Ended, which records an upgrade before showing its result. The slots and the interrupt
 * count are shared between threads under one mutex.
 */
#include "cli/engine_runner.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "cli/exit_status.h"
#include "cli/interrupt_watch.h"
#include "cli/upgrade_end.h"
#include "station/upgrade_interrupt.h"

namespace halvane::cli {
namespace {

// One port keeps its own detailed status. With several, an interrupt outranks a failure: one
// success, one failure and one interrupted give kExitInterrupted, without the interrupted one
// kExitSomeFailed. An empty list gives kExitOk.
int ExitStatusOf(const std::vector<UpgradeOutcome>& outcomes) {
    if (outcomes.size() == 1) return ExitStatusFor(outcomes.front());
    const auto endedWith = [](UpgradeFailure f) {
        return [f](const UpgradeOutcome& o) { return o.failure == f; };
    };
    if (std::any_of(outcomes.begin(), outcomes.end(), endedWith(UpgradeFailure::Interrupted)))
        return kExitInterrupted;
    return std::all_of(outcomes.begin(), outcomes.end(), endedWith(UpgradeFailure::None))
               ? kExitOk
               : kExitSomeFailed;
}

}  // namespace

// The settings and the presenter are kept by reference and have to outlive the runner; the package
// is held by value.
EngineRunner::EngineRunner(RunStep step, const UpgradeSettings& settings, Presenter& presenter,
                           std::optional<UpgradePackage> package)
    : step_(step), settings_(settings), presenter_(presenter), package_(std::move(package)) {}

void EngineRunner::Start(std::size_t slot, UpgradeRequest request) {
    std::unique_ptr<UpgradeEngine> earlier;
    {
        std::lock_guard lock(mutex_);
        if (const auto at = slots_.find(slot); at != slots_.end()) {
            // Only taken out under the lock and destroyed after it is released, so whatever its
            // teardown waits for can still take the mutex.
            earlier = std::move(at->second.engine);
        }
    }
    // Gone before its host is replaced.
    earlier.reset();
    const std::string port = request.port;
    UpgradeHost& host = presenter_.Host(slot, port, [this, slot] { Ended(slot, true); });
    auto engine = std::make_unique<UpgradeEngine>(std::move(request), host);
    UpgradeEngine& started = *engine;
    {
        std::lock_guard lock(mutex_);
        // Under the same lock as the insertion, so no interrupt is lost: one that came earlier is
        // seen in interrupts_, and a later one finds the engine in the map.
        if (interrupts_ > 0) started.Interrupt(interrupts_ >= 2);
        slots_[slot] = Slot{port, std::move(engine)};
    }
    const UpgradeStep step = step_ == RunStep::Identify ? UpgradeStep::Connect : UpgradeStep::All;
    // Called without the lock and after the insertion, because Ended takes the mutex and looks the
    // slot up.
    if (!started.Start(step)) Ended(slot, false);
}

void EngineRunner::Ended(std::size_t slot, bool ran) {
    UpgradeEngine* engine = nullptr;
    {
        std::lock_guard lock(mutex_);
        // The pointer stays valid after unlocking: the engine is replaced only by a later Start
        // for the same slot, which requires this one to have ended.
        engine = slots_.at(slot).engine.get();
    }
    const UpgradeOutcome& outcome = engine->Outcome();
    if (step_ == RunStep::Identify) {
        engine->ClosePort();
        presenter_.Ended(slot, outcome, IdentifyEndText(outcome), std::nullopt);
        return;
    }
    // Recorded as each port ends, so an interrupted run keeps the finished
    // ones; one whose thread never started did not begin.
    const std::optional<std::string> warning =
        ran ? RecordUpgradeOutcome(outcome, settings_, std::nullopt, package_) : std::nullopt;
    presenter_.Ended(slot, outcome, UpgradeEndText(outcome, settings_), warning);
}

void EngineRunner::Interrupt(int count) {
    std::lock_guard lock(mutex_);
    // Kept for engines that Start has yet to add.
    interrupts_ = count;
    std::vector<UpgradeEngine*> engines;
    // Parallel to `engines`: index i means the same slot in both, and the lock held throughout
    // keeps the map from changing.
    std::vector<const std::pair<const std::size_t, Slot>*> slots;
    for (const auto& entry : slots_) {
        engines.push_back(entry.second.engine.get());
        slots.push_back(&entry);
    }
    InterruptUpgrades(engines, count, [&](std::size_t i, const std::string& text) {
        // An identification stops without a word.
        if (step_ == RunStep::Upgrade && engines[i]->Running()) {
            presenter_.Notice(slots[i]->first, slots[i]->second.port, text);
        }
    });
}

std::vector<UpgradeOutcome> EngineRunner::Join() {
    // Not under the lock: an engine's end takes it.
    std::vector<UpgradeOutcome> outcomes;
    // The map is ordered by slot, and so are the outcomes. Only Start changes it, on the same
    // thread as Join.
    for (auto& [slot, entry] : slots_) {
        entry.engine->Join();
        outcomes.push_back(entry.engine->Outcome());
    }
    return outcomes;
}

int RunEngines(const RunJob& job, const UpgradeSettings& settings, Presenter& presenter) {
    UpgradeRequest request = job.request;
    if (job.step == RunStep::Upgrade && job.ports.size() > 1) {
        // Once for all: an unfit image stops everything before any port is opened.
        CheckedImages checked;
        if (const auto problem = CheckUpgradeImages(request, checked)) {
            presenter.ImagesRefused(job.ports, *problem);
            return kExitImage;
        }
        request.checked = checked;
    }
    presenter.Begin(job.ports);
    EngineRunner runner(job.step, settings, presenter, job.package);
    std::optional<InterruptWatch> watch;
    watch.emplace([&runner](int count) { runner.Interrupt(count); });
    for (std::size_t i = 0; i < job.ports.size(); ++i) {
        // A copy for each port, so that only the port differs and the checked images go along with
        // it.
        UpgradeRequest own = request;
        own.port = job.ports[i];
        runner.Start(i, std::move(own));
    }
    presenter.WaitAllEnded();
    const std::vector<UpgradeOutcome> outcomes = runner.Join();
    // Every port is recorded: from here on an interrupt ends the program as usual.
    watch.reset();
    presenter.AllEnded(outcomes);
    return ExitStatusOf(outcomes);
}

}  // namespace halvane::cli
