// The one runner of identify and upgrade: an engine per port, each on its own
// thread, one place that records the upgrades, passes on the interrupts and
// computes the exit status. What is shown is the presenter's.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/presenter.h"
#include "history/upgrade_record.h"
#include "protocol/upgrade_engine.h"
#include "settings/upgrade_settings.h"

namespace halvane::cli {

enum class RunStep {
    Identify,  // connect, read the identity, close the port
    Upgrade,   // the whole upgrade, recorded in the history
};

struct RunJob {
    RunStep step = RunStep::Upgrade;
    std::vector<std::string> ports;         // COM names, in the order named
    UpgradeRequest request;                 // for every port; each engine gets its own port
    std::optional<UpgradePackage> package;  // the release package the images come from
};

// The engines of a run, one per slot. Start and Join are called from the
// driver's thread; Interrupt from any.
class EngineRunner {
public:
    EngineRunner(RunStep step, const UpgradeSettings& settings, Presenter& presenter,
                 std::optional<UpgradePackage> package = std::nullopt);
    EngineRunner(const EngineRunner&) = delete;
    EngineRunner& operator=(const EngineRunner&) = delete;

    // Starts an engine for `request.port` in `slot` (whose earlier engine, if
    // any, has ended) on its own thread. The presenter hears of its end, also
    // when no thread could be started; after an interrupt it stops at once.
    void Start(std::size_t slot, UpgradeRequest request);
    // The `count`-th interrupt: every engine is told, also one not yet started;
    // a port that has ended gets no notice.
    void Interrupt(int count);
    // Waits for every engine; their outcomes in slot order.
    std::vector<UpgradeOutcome> Join();

private:
    struct Slot {
        std::string port;
        std::unique_ptr<UpgradeEngine> engine;
    };

    // On the engine's thread as it ends; `ran`: false when it never started.
    void Ended(std::size_t slot, bool ran);

    const RunStep step_;
    const UpgradeSettings& settings_;
    Presenter& presenter_;
    const std::optional<UpgradePackage> package_;
    std::mutex mutex_;  // guards slots_ and interrupts_
    std::map<std::size_t, Slot> slots_;
    int interrupts_ = 0;
};

// Runs `job` on every port at once and returns the exit status: that of the
// port alone, or with several kExitOk, kExitSomeFailed, kExitImage (an unfit
// image: no port is opened) or kExitInterrupted.
int RunEngines(const RunJob& job, const UpgradeSettings& settings, Presenter& presenter);

}  // namespace halvane::cli
