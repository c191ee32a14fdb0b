// identify, check and upgrade with --json: the same course and exit statuses as
// without it, told as events (see json_events.h), the summary last.
#include <iostream>
#include <map>
#include <memory>

#include "cli/json_events.h"
#include "cli/json_host.h"
#include "cli/package_event.h"
#include "cli/presenter.h"
#include "cli/upgrade_end.h"
#include "protocol/messages.h"

namespace halvane::cli {
namespace {

// Passes what a command reports to one JsonEvents, which all the hosts share. Results are
// collected there under their slot or order number, and Close turns them into the summary.
class JsonPresenter final : public Presenter {
public:
    JsonPresenter() : events_(std::cout, std::cerr) {}

    void Say(const std::string& text) override { events_.Message({}, text); }

    void ImagesRefused(const std::vector<std::string>& ports, const std::string& problem) override {
        events_.Message({}, problem);
        // Each named port gets a result of its own, so the summary lists them all. The keys are
        // those of PortResult, with null for what only an opened port could tell.
        for (std::size_t i = 0; i < ports.size(); ++i) {
            events_.Result(i, Json{{"port", SafeText(ports[i])},
                                   {"device", nullptr},
                                   {"adapterSerial", nullptr},
                                   {"adapterLocation", nullptr},
                                   {"serialNumber", nullptr},
                                   {"code", PROTO_FILE_OPEN_FAILED},
                                   {"message", SafeText(OneLine(problem))}});
        }
    }

    void PackageLoaded(const LoadedPackage& package) override {
        events_.Whole(PackageEvent(package));
    }

    UpgradeHost& Host(std::size_t slot, const std::string& port,
                      std::function<void()> onEnded) override {
        // The engine keeps using the returned reference, and the pointer in the map holds the host
        // at a fixed address. A second call for the same slot destroys the earlier host, so
        // nothing may be using that one any more.
        auto& host = hosts_[slot];
        host = std::make_unique<JsonHost>(events_, port);
        host->onEnded = std::move(onEnded);
        return *host;
    }

    void Notice(std::size_t, const std::string& port, const std::string& text) override {
        events_.Message(port, text);
    }

    void Ended(std::size_t slot, const UpgradeOutcome& outcome, const std::string& endText,
               const std::optional<std::string>& recordWarning) override {
        // The result comes after the end text and the warning, so a reader that has seen it has
        // the port's closing messages too.
        if (!endText.empty()) events_.Message(outcome.port, endText);
        if (recordWarning) events_.Message(outcome.port, "Warning: " + *recordWarning);
        events_.Result(slot, PortResult(outcome));
    }

    void FileChecked(std::size_t order, const std::string& file,
                     const std::optional<ImageProblem>& problem) override {
        events_.Result(order, Json{{"file", SafeText(file)},
                                   {"code", problem ? PROTO_FILE_OPEN_FAILED : 0},
                                   {"message", problem ? SafeText(problem->reason) : "ok"},
                                   {"line", problem && problem->line > 0 ? Json(problem->line)
                                                                         : Json(nullptr)}});
    }

    // Call it after the last result, as the summary holds just those received so far. The status
    // is passed through unchanged.
    int Close(int status) override {
        events_.Summary(status);
        return status;
    }

private:
    // Declared before hosts_, so it is destroyed after the hosts that refer to it.
    JsonEvents events_;
    std::map<std::size_t, std::unique_ptr<JsonHost>> hosts_;
};

}  // namespace

std::unique_ptr<Presenter> MakeJsonPresenter() {
    return std::make_unique<JsonPresenter>();
}

}  // namespace halvane::cli
