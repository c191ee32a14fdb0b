// One port on this terminal: the host prints the identity, stages and bar; the
// closing text follows on standard output after a success, else on standard error.
#include <iostream>
#include <memory>

#include "cli/presenter.h"
#include "cli/upgrade_console.h"

namespace halvane::cli {
namespace {

class ConsolePresenter final : public Presenter {
public:
    explicit ConsolePresenter(bool live) : live_(live) {}

    UpgradeHost& Host(std::size_t, const std::string&, std::function<void()> onEnded) override {
        host_ = std::make_unique<ConsoleHost>(live_);
        host_->onEnded = std::move(onEnded);
        return *host_;
    }

    void Notice(std::size_t, const std::string&, const std::string& text) override {
        host_->ShowMessage(text);
    }

    void Ended(std::size_t, const UpgradeOutcome& outcome, const std::string& endText,
               const std::optional<std::string>& recordWarning) override {
        if (!endText.empty()) (outcome.Succeeded() ? std::cout : std::cerr) << endText << '\n';
        if (recordWarning) std::cerr << "Warning: " << *recordWarning << '\n';
    }

private:
    const bool live_;
    std::unique_ptr<ConsoleHost> host_;
};

}  // namespace

std::unique_ptr<Presenter> MakeConsolePresenter(bool live) {
    return std::make_unique<ConsolePresenter>(live);
}

}  // namespace halvane::cli
