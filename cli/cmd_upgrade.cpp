// identify, upgrade and check: the whole upgrade without a window.
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <optional>

#include "cli/cli_settings.h"
#include "cli/commands.h"
#include "cli/connection_failure.h"
#include "cli/interrupt_watch.h"
#include "cli/multi_upgrade.h"
#include "cli/terminal.h"
#include "cli/upgrade_console.h"
#include "cli/upgrade_interrupt.h"
#include "history/upgrade_record.h"
#include "protocol/image_check.h"
#include "protocol/upgrade_engine.h"
#include "res/string_table.h"
#include "serial/port_names.h"
#include "settings/end_text.h"

namespace halvane::cli {
namespace {

UpgradeRequest RequestFor(const std::string& port, const UpgradeSettings& settings) {
    UpgradeRequest request;
    request.port = port;
    request.targetCount = settings.targetCount;
    request.limits = {.timeoutMs = settings.timeoutMs, .chunkSize = settings.fileReadSize};
    return request;
}

// Says why the connection or the identification failed; the exit status for it.
int ConnectFailure(const UpgradeEngine& engine) {
    const int messageId = engine.ConnectMessageId();
    std::cerr << ConnectionFailureText(messageId, engine.Outcome()) << '\n';
    return messageId == IDS_CANNOT_CONNECT || messageId == IDS_ALREADY_OPEN ? kExitConnect
                                                                            : kExitIdentify;
}

struct IdentifyOptions {
    std::string port;
    std::optional<std::string> ini;
};

struct UpgradeOptions {
    std::vector<std::string> ports;
    std::optional<std::string> ini;
    std::array<std::optional<std::string>, kTargetCount> files;
    bool save = false;
};

std::optional<int> SaveChoices(UpgradeSettings& settings, std::uint32_t mask) {
    for (int t = 0; t < kTargetCount; ++t) {
        settings.checked[static_cast<std::size_t>(t)] = (mask >> t) & 1u;
    }
    settings.selectedMask = mask;
    if (const auto failure = SaveSettings(settings)) {
        std::cerr << *failure << '\n';
        return kExitSave;
    }
    return std::nullopt;
}

std::string PortLabel(const UpgradeOutcome& outcome) {
    return outcome.device.empty() ? outcome.port : outcome.port + " (" + outcome.device + ")";
}

// An interrupted upgrade's last word: the port, and where it stopped.
int InterruptedEnd(const UpgradeOutcome& outcome) {
    std::cerr << LoadStringResource(IDS_ABNORMAL_TERMINATION) << '\n'
              << PortLabel(outcome) << ": " << outcome.message << '\n';
    return kExitInterrupted;
}

// One instrument on this thread: the host prints its identity, stages and bar.
int UpgradeOne(const std::string& port, UpgradeRequest request, const UpgradeSettings& settings) {
    request.port = port;
    ConsoleHost host(LiveTerminal());
    UpgradeEngine engine(std::move(request), host);
    std::optional<InterruptWatch> watch;
    watch.emplace([&engine, &host](int count) {
        InterruptUpgrades({&engine}, count, [&host](std::size_t, const std::string& text) {
            host.ShowMessage(text);
        });
    });
    const UpgradeOutcome& outcome = engine.Run();
    // An upgrade that ends early is recorded too, with the status it ends with.
    std::optional<int> early;
    if (outcome.failure == UpgradeFailure::Interrupted) early = InterruptedEnd(outcome);
    if (outcome.failure == UpgradeFailure::Images) early = kExitImage;
    if (outcome.failure == UpgradeFailure::Connect || outcome.failure == UpgradeFailure::Identify)
        early = ConnectFailure(engine);
    if (const auto warning = RecordUpgradeOutcome(outcome, settings)) {
        std::cerr << "Warning: " << *warning << '\n';
    }
    // From here on an interrupt has nothing to stop: it ends the program as usual.
    watch.reset();
    if (early) return *early;

    const DownloadEndText text = DownloadEndTextFor(outcome.resultCode, settings);
    if (outcome.Succeeded()) {
        std::cout << text.notice << '\n' << text.message << '\n';
        return kExitOk;
    }
    std::cerr << text.notice << '\n' << text.message << '\n';
    return kExitDownload - outcome.resultCode;
}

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
    for (const std::string& port : ports) devices.push_back(PortDeviceIdentity(port));
    for (std::size_t i = 1; i < ports.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            const bool same = !devices[i].empty() && !devices[j].empty()
                                  ? devices[i] == devices[j]
                                  : SameNameInAnyCase(ports[i], ports[j]);
            if (!same) continue;
            if (ports[i] == ports[j]) return ports[i] + " is named more than once.";
            return ports[j] + " is named more than once (also as " + ports[i] + ").";
        }
    }
    return std::nullopt;
}

// A target that the settings file does not offer is never downloaded, as in
// the window, where its row cannot be ticked. Says why, else nothing.
std::optional<std::string> NotOffered(const UpgradeSettings& settings, int t) {
    const auto at = static_cast<std::size_t>(t);
    if (at < settings.targetEnabled.size() && settings.targetEnabled[at] != "0")
        return std::nullopt;
    return std::string(Target(t).option) + ": " + settings.iniPath +
           " does not offer this target ([TargetEnabled] target" + std::to_string(t + 1) +
           "=0); set target" + std::to_string(t + 1) + "=1 there to download it.";
}

// The image as named on the command line, from the current folder. The path
// is kept as typed otherwise: "." steps are dropped, links are not followed.
std::string AbsoluteFileName(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path absolute = name.empty() ? fs::path() : fs::absolute(name, error);
    if (name.empty() || error) return name;
    fs::path clean;
    for (const fs::path& part : absolute) {
        if (part != "." && !part.empty()) clean /= part;
    }
    return clean.string();
}

int RunUpgrade(const UpgradeOptions& options) {
    UpgradeSettings settings;
    if (auto status = LoadCommandSettings(options.ini, settings)) return *status;

    if (const auto twice = NamedTwice(options.ports)) {
        std::cerr << *twice << '\n';
        return kExitUsage;
    }

    // Target options name exactly what to download; without them the settings do.
    bool anyGiven = false;
    for (const auto& f : options.files) anyGiven = anyGiven || f.has_value();
    std::uint32_t mask = anyGiven ? 0 : settings.selectedMask;
    for (int t = 0; t < kTargetCount; ++t) {
        if (const auto& f = options.files[static_cast<std::size_t>(t)]) {
            if (const auto refused = NotOffered(settings, t)) {
                std::cerr << *refused << '\n';
                return kExitUsage;
            }
            // Saved so that the window, started from any folder, finds it.
            settings.fileName[static_cast<std::size_t>(t)] = AbsoluteFileName(*f);
            mask |= 1u << t;
        }
    }
    if ((mask & 0xFu) == 0) {
        std::cerr << "No target is selected: check one in " << settings.iniPath
                  << " or name one with --boot, --main, --int-sensor or --ext-sensor.\n";
        return kExitUsage;
    }

    UpgradeRequest request = RequestFor({}, settings);
    request.targetMask = mask;
    for (int t = 0; t < kTargetCount && t < settings.targetCount; ++t) {
        if ((mask & (1u << t)) != 0) {
            request.fileNames[static_cast<std::size_t>(t)] =
                settings.fileName[static_cast<std::size_t>(t)];
        }
    }
    const int status = options.ports.size() == 1
                           ? UpgradeOne(options.ports.front(), request, settings)
                           : UpgradeMany(options.ports, request, settings, LiveTerminal());
    // The shared history database: once for every port, after the results are
    // shown; an interrupted run ends at once and leaves it to the next.
    if (status != kExitInterrupted) {
        if (const auto warning = SendUpgradeHistory(settings))
            std::cerr << "Warning: " << *warning << '\n';
    }
    if (status == kExitOk && options.save) {
        if (auto failed = SaveChoices(settings, mask)) return *failed;
    }
    return status;
}

}  // namespace

void AddUpgradeCommands(CLI::App& app, int& status) {
    auto identify = std::make_shared<IdentifyOptions>();
    CLI::App* id = app.add_subcommand("identify", "Connect and show the instrument's identity");
    id->add_option("--port", identify->port, "COM port of the instrument, e.g. COM3")->required();
    id->add_option("--ini", identify->ini, "Settings file (default: halvane.ini)");
    id->callback([identify, &status] {
        UpgradeSettings settings;
        if (auto failed = LoadCommandSettings(identify->ini, settings)) {
            status = *failed;
            return;
        }
        // The host prints the identity.
        ConsoleHost host(false);
        UpgradeEngine engine(RequestFor(identify->port, settings), host);
        InterruptWatch watch([&engine](int count) { engine.Interrupt(count >= 2); });
        if (engine.Connect()) {
            status = kExitOk;
        } else if (engine.Outcome().failure == UpgradeFailure::Interrupted) {
            engine.ClosePort();
            std::cerr << PortLabel(engine.Outcome()) << ": " << engine.Outcome().message << '\n';
            status = kExitInterrupted;
        } else {
            status = ConnectFailure(engine);
        }
    });

    auto upgrade = std::make_shared<UpgradeOptions>();
    CLI::App* up = app.add_subcommand("upgrade", "Download firmware images into the instrument");
    up->add_option("--port", upgrade->ports,
                   "COM port of the instrument, e.g. COM3; repeat it to upgrade several at once")
        ->required()
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    up->add_option("--ini", upgrade->ini, "Settings file (default: halvane.ini)");
    for (const TargetFacts& target : kTargets) {
        up->add_option(target.option, upgrade->files[static_cast<std::size_t>(target.index)],
                       target.optionHelp);
    }
    up->add_flag("--save", upgrade->save,
                 "Write the choices back to the settings file after a successful download "
                 "(several ports: only when every one succeeded)");
    up->callback([upgrade, &status] { status = RunUpgrade(*upgrade); });

    auto files = std::make_shared<std::vector<std::string>>();
    CLI::App* check = app.add_subcommand("check", "Check S-record image files");
    check->add_option("files", *files, "Image files")->required();
    check->callback([files, &status] {
        status = kExitOk;
        for (const std::string& file : *files) {
            if (const auto problem = CheckImageFile(file)) {
                std::cerr << file;
                if (problem->line > 0) std::cerr << ", line " << problem->line;
                std::cerr << ": " << problem->reason << '\n';
                status = kExitImage;
            } else {
                std::cout << file << ": ok\n";
            }
        }
    });
}

}  // namespace halvane::cli
