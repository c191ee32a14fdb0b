// station: every instrument plugged into the station's ports upgraded once,
// PASS or FAIL, until --count units or Ctrl-C.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "cli/cli_settings.h"
#include "cli/commands.h"
#include "cli/interrupt_watch.h"
#include "cli/station_output.h"
#include "cli/terminal.h"
#include "cli/upgrade_job.h"
#include "serial/port_selector.h"
#include "station/station.h"

namespace halvane::cli {
namespace {

// Filled by the parser. An empty optional means the option was not given, and an absent count sets
// no limit.
struct StationOptions {
    std::vector<std::string> ports;
    std::optional<int> count;
    bool again = false;
    bool json = false;
    std::optional<std::string> ini;
    std::array<std::optional<std::string>, kTargetCount> files;
    std::optional<std::string> package;
};

// An interrupt outranks failures: two failed units followed by Ctrl-C give kExitInterrupted, not
// kExitSomeFailed. No finished unit and no interrupt gives kExitOk.
int ExitStatusOf(const StationCounts& counts) {
    if (counts.interrupted) return kExitInterrupted;
    return counts.failed > 0 ? kExitSomeFailed : kExitOk;
}

// Settings, selectors and images are checked in that order, and each refusal returns its exit
// status at once, so the station is built only when all three have passed.
int RunStation(const StationOptions& options, StationOutput& out) {
    UpgradeSettings settings;
    if (auto failed = LoadCommandSettings(options.ini, settings,
                                          [&out](const std::string& text) { out.Say(text); }))
        return *failed;

    for (const std::string& selector : options.ports) {
        if (const auto problem = SelectorProblem(selector)) {
            out.Say("--port " + *problem);
            return kExitUsage;
        }
    }
    // The images as for upgrade: checked once, before any port is opened.
    RunJob images{
        .step = RunStep::Upgrade, .ports = {}, .request = RequestFor(settings), .package = {}};
    // Owns the loaded package until this function returns, and so for the whole of station.Run().
    std::optional<PackageImages> kept;
    if (options.package) {
        if (const auto refused = TargetsBesidePackage(options.files, out)) return *refused;
        if (const auto failed = LoadPackageInto(*options.package, settings, images, kept, out))
            return *failed;
    } else if (const auto refused = SelectImages(options.files, settings, images.request, out)) {
        return *refused;
    }

    StationJob job;
    job.ports = options.ports;
    job.count = options.count;
    job.again = options.again;
    job.request = images.request;
    job.package = images.package;
    Station station(std::move(job), settings, out);
    out.Waiting(options.ports);
    // Declared after the station, so that an early return destroys the watch before the station
    // its handler captures by reference.
    std::optional<InterruptWatch> watch;
    // The first interrupt calls Stop(false), the second and later ones Stop(true).
    watch.emplace([&station](int count) { station.Stop(count >= 2); });
    if (const auto problem = station.Run()) {
        out.Say(*problem);
        return kExitImage;
    }
    // Every unit is recorded: from here on an interrupt ends the program as usual.
    watch.reset();
    const StationCounts counts = station.Counts();
    out.Finished(counts);
    const int status = ExitStatusOf(counts);
    // An interrupted station leaves the sending to the next run, as upgrade does.
    if (status != kExitInterrupted) SendHistoryAtEnd(settings, out);
    return status;
}

}  // namespace

void AddStationCommand(CLI::App& app, int& status) {
    // Held by the callback too, since parsing and the run both come after this function has
    // returned.
    auto options = std::make_shared<StationOptions>();
    CLI::App* station = app.add_subcommand(
        "station", "Upgrade each instrument plugged in once, PASS or FAIL, then the next");
    // expected(1) lets each --port take one value and TakeAll collects the repeats: --port COM3
    // --port COM4 gives two entries.
    station
        ->add_option("--port", options->ports,
                     "A slot of the station: a COM name (COM3), a device path, serial=SERIAL or "
                     "location=LOCATION; repeat it for several. Without it every port that "
                     "appears is a slot")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The upper bound fits in an int; 0 and negative counts are refused while parsing.
    station->add_option("--count", options->count, "Stop after this many units")
        ->check(CLI::Range(1, 1000000000));
    station->add_flag("--again", options->again,
                      "Upgrade also an instrument the history shows upgraded with the same images");
    AddImageOptions(*station, options->ini, options->files, options->package);
    station->add_flag("--json", options->json, kJsonHelp);
    station->callback([options, &status] {
        const bool live = !options->json && LiveTerminal();
        const auto out = options->json ? MakeStationJson() : MakeStationConsole(live);
        // The exit status is what Close returns, not directly what the run returned.
        status = out->Close(RunStation(*options, *out));
    });
}

}  // namespace halvane::cli
