#include "cli/multi_upgrade.h"

#include <iostream>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/interrupt_watch.h"
#include "cli/port_board.h"
#include "cli/port_host.h"
#include "cli/upgrade_interrupt.h"
#include "history/upgrade_record.h"

namespace halvane::cli {

int UpgradeMany(const std::vector<std::string>& ports, UpgradeRequest request,
                const UpgradeSettings& settings, bool live) {
    // Once for all: an unfit image stops everything before any port is opened.
    CheckedImages checked;
    if (const auto problem = CheckUpgradeImages(request, checked)) {
        std::cerr << *problem << '\n';
        return kExitImage;
    }
    request.checked = checked;

    PortBoard board(ports, live);
    std::vector<std::unique_ptr<PortHost>> hosts;
    std::vector<std::unique_ptr<UpgradeEngine>> engines;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        hosts.push_back(std::make_unique<PortHost>(board, i));
        UpgradeRequest own = request;
        own.port = ports[i];
        engines.push_back(std::make_unique<UpgradeEngine>(std::move(own), *hosts.back()));
        // Recorded as each port ends, so an interrupted run keeps the finished ones.
        hosts.back()->onEnded = [engine = engines.back().get(), &settings] {
            if (const auto warning = RecordUpgradeOutcome(engine->Outcome(), settings)) {
                std::cerr << engine->Outcome().port << ": Warning: " << *warning << '\n';
            }
        };
    }
    std::vector<UpgradeEngine*> running;
    for (const auto& engine : engines) running.push_back(engine.get());
    std::optional<InterruptWatch> watch;
    watch.emplace([&running, &board](int count) {
        // Every engine is told, also one not yet started; a port that has ended
        // gets no notice.
        InterruptUpgrades(running, count, [&](std::size_t i, const std::string& text) {
            if (running[i]->Running()) board.Message(i, text);
        });
    });
    for (std::size_t i = 0; i < engines.size(); ++i) {
        if (!engines[i]->Start(UpgradeStep::All)) board.Ended(i, false, 0);
    }
    board.RunUntilAllEnded();

    std::vector<UpgradeOutcome> outcomes;
    bool allSucceeded = true;
    bool interrupted = false;
    for (const auto& engine : engines) {
        engine->Join();
        outcomes.push_back(engine->Outcome());
        allSucceeded = allSucceeded && engine->Outcome().Succeeded();
        interrupted = interrupted || engine->Outcome().failure == UpgradeFailure::Interrupted;
    }
    // Every port is recorded: from here on an interrupt ends the program as usual.
    watch.reset();
    board.Summary(outcomes);
    if (interrupted) return kExitInterrupted;
    return allSucceeded ? kExitOk : kExitSomeFailed;
}

}  // namespace halvane::cli
