/*
 * Runs identify on one port, or upgrade on several at once, and tells the course as events. For an
 * upgrade each port has a JsonHost and an engine; as an engine ends, its host's onEnded tells the
 * end, records it and gives the result. The calling thread starts the engines, joins them all and
 * derives the exit status. An InterruptWatch passes interrupts to the engines meanwhile. The
 * summary event is left to the caller.
 */
#include "cli/json_upgrade.h"

#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/interrupt_watch.h"
#include "cli/json_host.h"
#include "cli/text_columns.h"
#include "cli/upgrade_end.h"
#include "cli/upgrade_interrupt.h"
#include "history/upgrade_record.h"

namespace halvane::cli {
namespace {

Json TextOrNull(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(SafeText(text));
}

}  // namespace

Json PortResult(const UpgradeOutcome& outcome) {
    return Json{{"port", SafeText(outcome.port)},
                {"device", TextOrNull(outcome.device)},
                {"adapterSerial", TextOrNull(outcome.adapterSerial)},
                {"adapterLocation", TextOrNull(outcome.adapterLocation)},
                {"serialNumber",
                 outcome.identity ? TextOrNull(outcome.identity->serialNumber) : Json(nullptr)},
                {"code", outcome.resultCode},
                {"message", SafeText(ResultMessage(outcome))}};
}

int IdentifyWithEvents(const UpgradeRequest& request, JsonEvents& events) {
    JsonHost host(events, request.port);
    UpgradeEngine engine(request, host);
    // The first interrupt calls Interrupt(false), the second and later ones Interrupt(true).
    // Declared after the engine, the watch is destroyed first, so no callback can reach an engine
    // that is gone.
    InterruptWatch watch([&engine](int count) { engine.Interrupt(count >= 2); });
    engine.Connect();
    engine.ClosePort();
    const UpgradeOutcome& outcome = engine.Outcome();
    if (const std::string text = IdentifyEndText(outcome); !text.empty()) {
        events.Message(request.port, text);
    }
    events.Result(0, PortResult(outcome));
    return ExitStatusFor(outcome);
}

// Needs at least one port, because the status of a single one is read from engines.front().
int UpgradeWithEvents(const std::vector<std::string>& ports, UpgradeRequest request,
                      const UpgradeSettings& settings, JsonEvents& events) {
    const bool several = ports.size() > 1;
    if (several) {
        // Once for all: an unfit image stops everything before any port is opened.
        CheckedImages checked;
        if (const auto problem = CheckUpgradeImages(request, checked)) {
            events.Message({}, *problem);
            for (std::size_t i = 0; i < ports.size(); ++i) {
                events.Result(i, Json{{"port", SafeText(ports[i])},
                                      {"device", nullptr},
                                      {"adapterSerial", nullptr},
                                      {"adapterLocation", nullptr},
                                      {"serialNumber", nullptr},
                                      {"code", PROTO_FILE_OPEN_FAILED},
                                      {"message", SafeText(OneLine(*problem))}});
            }
            return kExitImage;
        }
        // Each engine's copy of the request, made below, carries the outcome of this one check. A
        // single port skips this block and has no check made here.
        request.checked = checked;
    }

    // Declared before the engines, which hold references to the hosts: the engines are destroyed
    // first.
    std::vector<std::unique_ptr<JsonHost>> hosts;
    std::vector<std::unique_ptr<UpgradeEngine>> engines;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        hosts.push_back(std::make_unique<JsonHost>(events, ports[i]));
        UpgradeRequest own = request;
        own.port = ports[i];
        engines.push_back(std::make_unique<UpgradeEngine>(std::move(own), *hosts.back()));
        // Told and recorded as each port ends, so an interrupted run keeps the
        // finished ones.
        hosts.back()->onEnded = [i, engine = engines.back().get(), &settings, &events] {
            const UpgradeOutcome& outcome = engine->Outcome();
            if (const std::string text = UpgradeEndText(outcome, settings); !text.empty()) {
                events.Message(outcome.port, text);
            }
            if (const auto warning = RecordUpgradeOutcome(outcome, settings)) {
                events.Message(outcome.port, "Warning: " + *warning);
            }
            events.Result(i, PortResult(outcome));
        };
    }
    // Filled before the watch exists and left unchanged afterwards, since the callback reads it on
    // another thread without a lock. Its indexes match those of ports.
    std::vector<UpgradeEngine*> running;
    for (const auto& engine : engines) running.push_back(engine.get());
    // Optional, so that the watch can be ended before the function returns. It is in place before
    // the first engine starts, so an early Ctrl-C is counted as well.
    std::optional<InterruptWatch> watch;
    watch.emplace([&running, &ports, &events](int count) {
        // Every engine is told, also one not yet started; a port that has ended
        // gets no notice.
        InterruptUpgrades(running, count, [&](std::size_t i, const std::string& text) {
            if (running[i]->Running()) events.Message(ports[i], text);
        });
    });
    for (std::size_t i = 0; i < engines.size(); ++i) {
        // A refused start is told here, and the loop goes on with the other ports.
        if (!engines[i]->Start(UpgradeStep::All)) {
            const UpgradeOutcome& outcome = engines[i]->Outcome();
            events.Message(ports[i], outcome.message);
            events.Result(i, PortResult(outcome));
        }
    }

    bool allSucceeded = true;
    bool interrupted = false;
    for (const auto& engine : engines) {
        // Joined even after a failure: the callbacks refer to locals of this function, and an
        // outcome is final once its engine has ended.
        engine->Join();
        allSucceeded = allSucceeded && engine->Outcome().Succeeded();
        interrupted = interrupted || engine->Outcome().failure == UpgradeFailure::Interrupted;
    }
    // Every port is recorded: from here on an interrupt ends the program as usual.
    watch.reset();
    // An interrupt outranks a failure: of three ports, one failed and two succeeded gives 7, but
    // one failed and one interrupted gives 130.
    if (!several) return ExitStatusFor(engines.front()->Outcome());
    if (interrupted) return kExitInterrupted;
    return allSucceeded ? kExitOk : kExitSomeFailed;
}

}  // namespace halvane::cli
