// Several ports at once on this terminal: each engine's host feeds its line of
// the board; the table of results closes it.
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "cli/port_board.h"
#include "cli/port_host.h"
#include "cli/presenter.h"

namespace halvane::cli {
namespace {

// Begin must come first: it builds the board that the other calls reach through board_ without
// checking it.
class BoardPresenter final : public Presenter {
public:
    explicit BoardPresenter(bool live) : live_(live) {}

    void Begin(const std::vector<std::string>& ports) override { board_.emplace(ports, live_); }

    // Each slot gets a new PortHost tied to its line of the board. The map owns it, so the
    // returned reference holds until Host is called again for the same slot, which replaces the
    // host.
    UpgradeHost& Host(std::size_t slot, const std::string&,
                      std::function<void()> onEnded) override {
        auto& host = hosts_[slot];
        host = std::make_unique<PortHost>(*board_, slot);
        host->onEnded = std::move(onEnded);
        return *host;
    }

    void Notice(std::size_t slot, const std::string&, const std::string& text) override {
        board_->Message(slot, text);
    }

    void Ended(std::size_t slot, const UpgradeOutcome& outcome, const std::string&,
               const std::optional<std::string>& recordWarning) override {
        // The warning names its port because several ports end on this one terminal.
        if (recordWarning) std::cerr << outcome.port << ": Warning: " << *recordWarning << '\n';
        board_->Ended(slot, outcome.Succeeded(), 0);
    }

    void WaitAllEnded() override { board_->RunUntilAllEnded(); }

    void AllEnded(const std::vector<UpgradeOutcome>& outcomes) override {
        board_->Summary(outcomes);
    }

private:
    const bool live_;
    std::optional<PortBoard> board_;
    // Declared after board_ and so destroyed before it: each host was built on a reference to that
    // board.
    std::map<std::size_t, std::unique_ptr<PortHost>> hosts_;
};

}  // namespace

std::unique_ptr<Presenter> MakeBoardPresenter(bool live) {
    return std::make_unique<BoardPresenter>(live);
}

}  // namespace halvane::cli
