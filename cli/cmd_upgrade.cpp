// identify, upgrade and check: the whole upgrade without a window.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <stop_token>

#include "cli/cli_settings.h"
#include "cli/commands.h"
#include "cli/engine_runner.h"
#include "cli/interrupt_watch.h"
#include "cli/json_events.h"
#include "cli/port_options.h"
#include "cli/presenter.h"
#include "cli/terminal.h"
#include "cli/upgrade_job.h"
#include "history/upgrade_record.h"
#include "package/package_images.h"
#include "protocol/image_check.h"
#include "serial/port_identity.h"

namespace halvane::cli {

// Carries over only the transfer limits. The target mask and file names come later from
// SelectImages or the package, and the port is set for each engine in RunEngines.
UpgradeRequest RequestFor(const UpgradeSettings& settings) {
    UpgradeRequest request;
    request.limits = {.timeoutMs = settings.timeoutMs, .chunkSize = settings.fileReadSize};
    return request;
}

namespace {

// The output form, chosen once: --json, else one port on the console or several
// on the board.
std::unique_ptr<Presenter> PresenterFor(bool json, std::size_t ports, bool live) {
    // --json wins over the number of ports and takes no live display.
    if (json) return MakeJsonPresenter();
    return ports > 1 ? MakeBoardPresenter(live) : MakeConsolePresenter(live);
}

// Sends the loader's messages through the presenter, so that they appear in the chosen output
// form. Returns the exit status on failure, nothing once the settings are loaded.
std::optional<int> LoadSettingsFor(const std::optional<std::string>& ini, UpgradeSettings& settings,
                                   Presenter& out) {
    return LoadCommandSettings(ini, settings, [&out](const std::string& text) { out.Say(text); });
}

struct IdentifyOptions {
    std::string port;
    std::optional<std::string> ini;
    bool json = false;
};

// `files` is indexed by target; an empty entry means that target's option was not given, which
// SelectImages tells apart from a file name.
struct UpgradeOptions {
    std::vector<std::string> ports;
    std::optional<std::string> ini;
    std::array<std::optional<std::string>, kTargetCount> files;
    std::optional<std::string> package;
    bool save = false;
    bool json = false;
};

// Stores the mask in both places the settings keep it, the tick of each target and selectedMask,
// so that they agree. A mask of 5 ticks targets 0 and 2 and unticks the others. The file names
// need no work here: SelectImages has already put them into the settings.
std::optional<int> SaveChoices(UpgradeSettings& settings, std::uint32_t mask, Presenter& out) {
    for (int t = 0; t < kTargetCount; ++t) {
        settings.targets[static_cast<std::size_t>(t)].checked = (mask >> t) & 1u;
    }
    settings.selectedMask = mask;
    if (const auto failure = SaveSettings(settings)) {
        out.Say(*failure);
        return kExitSave;
    }
    return std::nullopt;
}

// With both end iterators given, std::equal returns false for names of different length instead of
// reading past the shorter one. The casts matter because toupper is undefined for a negative char
// other than EOF.
bool SameNameInAnyCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) ==
               std::toupper(static_cast<unsigned char>(y));
    });
}

// A port named twice, in any spelling or through another link to its device,
// would have its second engine find it taken. Names that lead to no device are
// compared as COM names, in any case. Says which, else nothing.
std::optional<std::string> NamedTwice(const std::vector<std::string>& ports) {
    std::vector<std::string> devices;
    for (const std::string& port : ports) devices.push_back(PortDeviceKey(port));
    // Each port is compared with those named before it, so the first repeat ends the search. A
    // single port never enters the inner loop.
    for (std::size_t i = 1; i < ports.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            // The device keys decide only when both are known; if either is empty, the names do.
            // COM3 and com3 without keys are thus the same port, while two paths with equal keys
            // are the same whatever their spelling.
            const bool same = !devices[i].empty() && !devices[j].empty()
                                  ? devices[i] == devices[j]
                                  : SameNameInAnyCase(ports[i], ports[j]);
            if (!same) continue;
            if (ports[i] == ports[j]) return ports[i] + " is named more than once.";
            // The earlier spelling comes first: COM3 followed by com3 says "COM3 is named more
            // than once (also as com3)."
            return ports[j] + " is named more than once (also as " + ports[i] + ").";
        }
    }
    return std::nullopt;
}

// A target that the settings file does not offer is never downloaded, as in
// the window, where its row cannot be ticked. Says why, else nothing.
std::optional<std::string> NotOffered(const UpgradeSettings& settings, int t) {
    const auto at = static_cast<std::size_t>(t);
    // The size is tested first, so a target beyond the end of the settings' list counts as not
    // offered and is never indexed.
    if (at < settings.targets.size() && settings.targets[at].Offered()) return std::nullopt;
    // The settings file numbers targets from 1, the code from 0: t = 0 is reported as target1.
    return std::string(Target(t).option) + ": " + settings.iniPath +
           " does not offer this target ([TargetEnabled] target" + std::to_string(t + 1) +
           "=0); set target" + std::to_string(t + 1) + "=1 there to download it.";
}

// The image as named on the command line, from the current folder. The path
// is kept as typed otherwise: "." steps are dropped, links are not followed.
std::string AbsoluteFileName(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code error;
    // An empty name stays empty rather than turning into the current folder. The error_code
    // overload does not throw; when it fails, the name is returned as typed.
    const fs::path absolute = name.empty() ? fs::path() : fs::absolute(name, error);
    if (name.empty() || error) return name;
    // Rebuilt part by part: /work/./a.s19 becomes /work/a.s19. A ".." is kept, because removing it
    // together with the folder before it would lead elsewhere if that folder is a link.
    fs::path clean;
    for (const fs::path& part : absolute) {
        if (part != "." && !part.empty()) clean /= part;
    }
    return clean.string();
}

// Runs the upgrade, then sends the shared history database (once for every
// port, after the results are shown); an interrupted run ends at once and
// leaves it to the next. An interrupt while it sends ends the sending, not the run.
int RunAndSend(const RunJob& job, const UpgradeSettings& settings, Presenter& out) {
    // The status is fixed before the sending, so a history that cannot be sent does not turn a
    // good upgrade into a failed one.
    const int status = RunEngines(job, settings, out);
    if (status != kExitInterrupted) SendHistoryAtEnd(settings, out);
    return status;
}

// upgrade --package: the package is checked once, before any port is opened;
// each instrument is checked against it after identification.
int RunPackageUpgrade(const std::string& path, const std::vector<std::string>& ports,
                      const UpgradeSettings& settings, Presenter& out) {
    RunJob job{
        .step = RunStep::Upgrade, .ports = ports, .request = RequestFor(settings), .package = {}};
    // Lives until RunAndSend has returned, by which time RunEngines has joined the engines that
    // work from the job.
    std::optional<PackageImages> kept;
    if (const auto failed = LoadPackageInto(path, settings, job, kept, out)) return *failed;
    return RunAndSend(job, settings, out);
}

// Settings, ports and images are settled in that order before an engine starts, and each refusal
// returns its own exit status. Only the branch with separate image files reaches the saving at the
// end.
int RunUpgrade(const UpgradeOptions& options, Presenter& out) {
    UpgradeSettings settings;
    if (auto status = LoadSettingsFor(options.ini, settings, out)) return *status;

    const PortOptions ports = ResolvePortOptions(options.ports);
    if (ports.error) {
        out.Say(*ports.error);
        return kExitUsage;
    }
    // Compares the resolved ports, not the options as typed, so it has to follow
    // ResolvePortOptions.
    if (const auto twice = NamedTwice(ports.ports)) {
        out.Say(*twice);
        return kExitUsage;
    }

    if (options.package) {
        if (const auto refused = TargetsBesidePackage(options.files, out)) return *refused;
        return RunPackageUpgrade(*options.package, ports.ports, settings, out);
    }
    RunJob job{.step = RunStep::Upgrade,
               .ports = ports.ports,
               .request = RequestFor(settings),
               .package = {}};
    if (const auto refused = SelectImages(options.files, settings, job.request, out))
        return *refused;
    // The targets really chosen, whether by options or by the settings, kept for SaveChoices.
    const std::uint32_t mask = job.request.targetMask;
    const int status = RunAndSend(job, settings, out);
    // SelectImages changed the settings in memory only; they reach the file here, and only after
    // every port succeeded. A failed save replaces the status, so the run can end with kExitSave
    // although the instrument was upgraded.
    if (status == kExitOk && options.save) {
        if (auto failed = SaveChoices(settings, mask, out)) return *failed;
    }
    return status;
}

// Uses the same engines as upgrade but calls RunEngines directly, so no history is sent
// afterwards.
int RunIdentify(const IdentifyOptions& options, Presenter& out) {
    UpgradeSettings settings;
    if (auto failed = LoadSettingsFor(options.ini, settings, out)) return *failed;
    // The single port goes through the same resolver as the list of upgrade, so both commands
    // accept the same spellings.
    const PortOptions port = ResolvePortOptions({options.port});
    if (port.error) {
        out.Say(*port.error);
        return kExitUsage;
    }
    const RunJob job{.step = RunStep::Identify,
                     .ports = port.ports,
                     .request = RequestFor(settings),
                     .package = {}};
    return RunEngines(job, settings, out);
}

// Each file's verdict: "ok" on standard output, or the problem and its line on
// standard error; with --json a result event each.
int CheckFiles(const std::vector<std::string>& files, Presenter& out) {
    // A bad file does not end the loop, so each file gets its verdict. One is enough for
    // kExitImage, and a good file after it does not reset the status.
    int status = kExitOk;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        const auto problem = CheckImageFile(file);
        if (problem) {
            std::string text = file;
            if (problem->line > 0) text += ", line " + std::to_string(problem->line);
            out.Say(text + ": " + problem->reason);
            status = kExitImage;
        }
        out.FileChecked(i, file, problem);
    }
    return status;
}

}  // namespace

// Returns nothing on success, else the exit status, with the reason already said. The caller owns
// `kept` and has to hold it for as long as the job runs. After a refusal `job.package` and `kept`
// are as they were before.
std::optional<int> LoadPackageInto(const std::string& path, const UpgradeSettings& settings,
                                   RunJob& job, std::optional<PackageImages>& kept,
                                   Presenter& out) {
    PackageImagesLoad load = LoadPackageImages(path, settings, job.request);
    // Said before the result is looked at, so the notices appear for a refused package too.
    for (const std::string& notice : load.notices) out.Say(notice);
    if (!load.images) {
        out.Say(load.refusal);
        return kExitImage;
    }
    // Read before the move below, which leaves load.images with moved-from contents; anything
    // needed later is read through `kept`.
    job.package = UpgradePackageOf(load.images->package);
    kept = std::move(load.images);
    out.PackageLoaded(kept->package);
    return std::nullopt;
}

// One given target option is enough to refuse, even with an empty value. Callers ask before
// loading the package, so a mistaken command line is a usage error whatever the package holds.
std::optional<int> TargetsBesidePackage(
    const std::array<std::optional<std::string>, kTargetCount>& files, Presenter& out) {
    const bool anyGiven =
        std::any_of(files.begin(), files.end(), [](const auto& f) { return f.has_value(); });
    if (!anyGiven) return std::nullopt;
    out.Say(
        "--package cannot be combined with --boot, --main, --int-sensor or "
        "--ext-sensor: the package names the images.");
    return kExitUsage;
}

// Fills the mask and file names of the request and puts the given names into the settings, where
// --save finds them. When a later option is refused, names from earlier ones are already in the
// settings, so a caller should give up on them after a refusal.
std::optional<int> SelectImages(const std::array<std::optional<std::string>, kTargetCount>& files,
                                UpgradeSettings& settings, UpgradeRequest& request,
                                Presenter& out) {
    // Asked first: where the trust settings refuse images outside a package, neither the options
    // nor the ticked targets matter.
    if (const auto refused = LooseImagesRefused(LoadPackageTrust(settings.iniPath))) {
        out.Say(*refused);
        return kExitImage;
    }
    // Target options name exactly what to download; without them the settings do.
    const bool anyGiven =
        std::any_of(files.begin(), files.end(), [](const auto& f) { return f.has_value(); });
    // Options replace the ticked targets instead of adding to them: with all four ticked in the
    // settings, giving one option downloads that one alone.
    std::uint32_t mask = anyGiven ? 0 : settings.selectedMask;
    for (int t = 0; t < kTargetCount; ++t) {
        if (const auto& f = files[static_cast<std::size_t>(t)]) {
            if (const auto refused = NotOffered(settings, t)) {
                out.Say(*refused);
                return kExitUsage;
            }
            // Saved so that the window, started from any folder, finds it.
            settings.targets[static_cast<std::size_t>(t)].fileName = AbsoluteFileName(*f);
            mask |= 1u << t;
        }
    }
    // Only the low four bits stand for targets, so a selectedMask of 16 counts as nothing
    // selected.
    if ((mask & 0xFu) == 0) {
        out.Say("No target is selected: check one in " + settings.iniPath +
                " or name one with --boot, --main, --int-sensor or --ext-sensor.");
        return kExitUsage;
    }

    request.targetMask = mask;
    for (int t = 0; t < kTargetCount; ++t) {
        // Only selected targets get a file name; those left out keep what the request held before.
        if ((mask & (1u << t)) != 0) {
            request.fileNames[static_cast<std::size_t>(t)] =
                settings.targets[static_cast<std::size_t>(t)].fileName;
        }
    }
    return std::nullopt;
}

// The options write into the caller's variables while parsing, after this function has returned.
// Callers therefore pass members of an options object that their callback keeps alive.
void AddImageOptions(CLI::App& command, std::optional<std::string>& ini,
                     std::array<std::optional<std::string>, kTargetCount>& files,
                     std::optional<std::string>& package) {
    command.add_option("--ini", ini, "Settings file (default: halvane.ini)");
    // The table's index, not its order, decides which entry of `files` an option fills.
    for (const TargetFacts& target : kTargets) {
        command.add_option(target.option, files[static_cast<std::size_t>(target.index)],
                           target.optionHelp);
    }
    command.add_option("--package", package,
                       "Download the images of this release package (.hvpkg), checked before "
                       "any port is opened; not with the target options");
}

void SendHistoryAtEnd(const UpgradeSettings& settings, Presenter& out) {
    // Puts the results on the screen before the sending, which may take a while.
    std::cout.flush();
    std::stop_source stopSending;
    // Declared after the stop source, so it is destroyed before the object its handler refers to.
    // RunEngines and RunStation have dropped their own watch by the time they lead here, so an
    // interrupt now only asks the sending to stop.
    InterruptWatch watch([&stopSending](int) { stopSending.request_stop(); });
    // A failure is only a warning; there is no status to return.
    if (const auto warning = SendUpgradeHistory(settings, stopSending.get_token()))
        out.Say("Warning: " + *warning);
}

// Each subcommand has its own options object, shared with its callback because parsing happens
// after this function returns. The parser runs the callback of the subcommand that was named, and
// the callback leaves its result in `status`, which must therefore outlive the parsing.
void AddUpgradeCommands(CLI::App& app, int& status) {
    auto identify = std::make_shared<IdentifyOptions>();
    CLI::App* id = app.add_subcommand("identify", "Connect and show the instrument's identity");
    id->add_option("--port", identify->port,
                   "The instrument's port: a COM name (COM3), a device path, serial=SERIAL or "
                   "location=LOCATION")
        ->required();
    id->add_option("--ini", identify->ini, "Settings file (default: halvane.ini)");
    id->add_flag("--json", identify->json, kJsonHelp);
    id->callback([identify, &status] {
        // One port and no live display, whatever the terminal.
        const auto out = PresenterFor(identify->json, 1, false);
        status = out->Close(RunIdentify(*identify, *out));
    });

    auto upgrade = std::make_shared<UpgradeOptions>();
    CLI::App* up = app.add_subcommand("upgrade", "Download firmware images into the instrument");
    up->add_option("--port", upgrade->ports,
                   "The instrument's port: a COM name (COM3), a device path, serial=SERIAL or "
                   "location=LOCATION; repeat it to upgrade several at once")
        ->required()
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    AddImageOptions(*up, upgrade->ini, upgrade->files, upgrade->package);
    up->add_flag("--save", upgrade->save,
                 "Write the choices back to the settings file after a successful download "
                 "(several ports: only when every one succeeded)");
    up->add_flag("--json", upgrade->json, kJsonHelp);
    up->callback([upgrade, &status] {
        const auto out =
            PresenterFor(upgrade->json, upgrade->ports.size(), !upgrade->json && LiveTerminal());
        status = out->Close(RunUpgrade(*upgrade, *out));
    });

    auto files = std::make_shared<std::vector<std::string>>();
    auto checkJson = std::make_shared<bool>(false);
    CLI::App* check = app.add_subcommand("check", "Check S-record image files");
    check->add_option("files", *files, "Image files")->required();
    check->add_flag("--json", *checkJson, kJsonHelp);
    // Works on files alone and loads no settings, so it needs neither an instrument nor an ini
    // file.
    check->callback([files, checkJson, &status] {
        const auto out = PresenterFor(*checkJson, 1, false);
        status = out->Close(CheckFiles(*files, *out));
    });
}

}  // namespace halvane::cli
