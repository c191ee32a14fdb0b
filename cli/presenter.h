// How identify, upgrade and check show their course, chosen once from the
// options: the console for one port, the board for several at once, or JSON
// events for programs. A command parses its options into a job and tells its
// own messages here; the runner (engine_runner.h) tells the rest.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "package/package.h"
#include "protocol/image_check.h"
#include "protocol/upgrade_engine.h"

namespace halvane::cli {

class Presenter {
public:
    virtual ~Presenter() = default;

    // A message of the command, not of one port: why it cannot go on, a warning.
    // By default on standard error.
    virtual void Say(const std::string& text);

    // Several ports: an image is unfit, so none of `ports` is opened. By default
    // said as the command's message.
    virtual void ImagesRefused(const std::vector<std::string>& ports, const std::string& problem);
    // upgrade --package: the package, checked, before any port is opened. By
    // default its name, version and signer on standard output.
    virtual void PackageLoaded(const LoadedPackage& package);
    // The ports about to run, in the order named.
    virtual void Begin(const std::vector<std::string>& /*ports*/) {}
    // The host of the engine in `slot`, kept until the slot's next host;
    // `onEnded` runs on the engine's thread as it ends.
    virtual UpgradeHost& Host(std::size_t slot, const std::string& port,
                              std::function<void()> onEnded) = 0;
    // A notice for a port still running (an interrupt's). Any thread.
    virtual void Notice(std::size_t slot, const std::string& port, const std::string& text) = 0;
    // A port has ended: its closing text (may be empty) and, when its record
    // could not be written, the warning. Any thread.
    virtual void Ended(std::size_t slot, const UpgradeOutcome& outcome, const std::string& endText,
                       const std::optional<std::string>& recordWarning) = 0;
    // Returns once every port has ended (redrawing meanwhile, where it does).
    virtual void WaitAllEnded() {}
    // Every port has ended and been recorded: the outcomes in slot order.
    virtual void AllEnded(const std::vector<UpgradeOutcome>& /*outcomes*/) {}

    // check: one file's verdict, after its problem (if any) was said. By
    // default "ok" on standard output.
    virtual void FileChecked(std::size_t order, const std::string& file,
                             const std::optional<ImageProblem>& problem);

    // The command ends with `status`, which is returned.
    virtual int Close(int status) { return status; }
};

// One port on this terminal: `live` redraws the bar in place.
std::unique_ptr<Presenter> MakeConsolePresenter(bool live);
// Several ports at once: one line each (redrawn in place when `live`), a table at the end.
std::unique_ptr<Presenter> MakeBoardPresenter(bool live);
// JSON events on standard output, messages also on standard error, the summary last.
std::unique_ptr<Presenter> MakeJsonPresenter();

}  // namespace halvane::cli
