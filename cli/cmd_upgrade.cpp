// identify, upgrade and check: the whole upgrade without a window.
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>

#include "cli/cli_settings.h"
#include "cli/commands.h"
#include "cli/interrupt_watch.h"
#include "cli/json_events.h"
#include "cli/json_upgrade.h"
#include "cli/multi_upgrade.h"
#include "cli/port_options.h"
#include "cli/terminal.h"
#include "cli/upgrade_console.h"
#include "cli/upgrade_end.h"
#include "cli/upgrade_interrupt.h"
#include "history/upgrade_record.h"
#include "protocol/image_check.h"
#include "protocol/upgrade_engine.h"
#include "serial/port_names.h"

namespace halvane::cli {
namespace {

constexpr char kJsonHelp[] =
    "Print only JSON lines on standard output, one event each; messages also go to "
    "standard error";

UpgradeRequest RequestFor(const std::string& port, const UpgradeSettings& settings) {
    UpgradeRequest request;
    request.port = port;
    request.limits = {.timeoutMs = settings.timeoutMs, .chunkSize = settings.fileReadSize};
    return request;
}

// A message of the command, not of one port (why it cannot go on, a warning):
// on standard error, and with --json as a message event.
void Say(JsonEvents* events, const std::string& text) {
    if (events != nullptr) {
        events->Message({}, text);
    } else {
        std::cerr << text << '\n';
    }
}

std::function<void(const std::string&)> SayingTo(JsonEvents* events) {
    if (events == nullptr) return {};
    return [events](const std::string& text) { Say(events, text); };
}

// --json: stdout carries the events of `run` and, last, the summary with its
// exit status; otherwise `run` alone.
int WithEvents(bool json, const std::function<int(JsonEvents*)>& run) {
    if (!json) return run(nullptr);
    JsonEvents events(std::cout, std::cerr);
    const int status = run(&events);
    events.Summary(status);
    return status;
}

struct IdentifyOptions {
    std::string port;
    std::optional<std::string> ini;
    bool json = false;
};

struct UpgradeOptions {
    std::vector<std::string> ports;
    std::optional<std::string> ini;
    std::array<std::optional<std::string>, kTargetCount> files;
    bool save = false;
    bool json = false;
};

std::optional<int> SaveChoices(UpgradeSettings& settings, std::uint32_t mask, JsonEvents* events) {
    for (int t = 0; t < kTargetCount; ++t) {
        settings.targets[static_cast<std::size_t>(t)].checked = (mask >> t) & 1u;
    }
    settings.selectedMask = mask;
    if (const auto failure = SaveSettings(settings)) {
        Say(events, *failure);
        return kExitSave;
    }
    return std::nullopt;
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
    if (const std::string text = UpgradeEndText(outcome, settings); !text.empty()) {
        (outcome.Succeeded() ? std::cout : std::cerr) << text << '\n';
    }
    // An upgrade that ends early is recorded too, with the status it ends with.
    if (const auto warning = RecordUpgradeOutcome(outcome, settings)) {
        std::cerr << "Warning: " << *warning << '\n';
    }
    // From here on an interrupt has nothing to stop: it ends the program as usual.
    watch.reset();
    return ExitStatusFor(outcome);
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
    if (at < settings.targets.size() && settings.targets[at].enabledText != "0")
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

// `events`: with --json, where every message and result goes.
int RunUpgrade(const UpgradeOptions& options, JsonEvents* events) {
    UpgradeSettings settings;
    if (auto status = LoadCommandSettings(options.ini, settings, SayingTo(events))) return *status;

    const PortOptions ports = ResolvePortOptions(options.ports);
    if (ports.error) {
        Say(events, *ports.error);
        return kExitUsage;
    }
    if (const auto twice = NamedTwice(ports.ports)) {
        Say(events, *twice);
        return kExitUsage;
    }

    // Target options name exactly what to download; without them the settings do.
    bool anyGiven = false;
    for (const auto& f : options.files) anyGiven = anyGiven || f.has_value();
    std::uint32_t mask = anyGiven ? 0 : settings.selectedMask;
    for (int t = 0; t < kTargetCount; ++t) {
        if (const auto& f = options.files[static_cast<std::size_t>(t)]) {
            if (const auto refused = NotOffered(settings, t)) {
                Say(events, *refused);
                return kExitUsage;
            }
            // Saved so that the window, started from any folder, finds it.
            settings.targets[static_cast<std::size_t>(t)].fileName = AbsoluteFileName(*f);
            mask |= 1u << t;
        }
    }
    if ((mask & 0xFu) == 0) {
        Say(events, "No target is selected: check one in " + settings.iniPath +
                        " or name one with --boot, --main, --int-sensor or --ext-sensor.");
        return kExitUsage;
    }

    UpgradeRequest request = RequestFor({}, settings);
    request.targetMask = mask;
    for (int t = 0; t < kTargetCount; ++t) {
        if ((mask & (1u << t)) != 0) {
            request.fileNames[static_cast<std::size_t>(t)] =
                settings.targets[static_cast<std::size_t>(t)].fileName;
        }
    }
    const int status =
        events != nullptr         ? UpgradeWithEvents(ports.ports, request, settings, *events)
        : ports.ports.size() == 1 ? UpgradeOne(ports.ports.front(), request, settings)
                                  : UpgradeMany(ports.ports, request, settings, LiveTerminal());
    // The shared history database: once for every port, after the results are
    // shown; an interrupted run ends at once and leaves it to the next.
    if (status != kExitInterrupted) {
        if (const auto warning = SendUpgradeHistory(settings)) Say(events, "Warning: " + *warning);
    }
    if (status == kExitOk && options.save) {
        if (auto failed = SaveChoices(settings, mask, events)) return *failed;
    }
    return status;
}

int RunIdentify(const IdentifyOptions& options, JsonEvents* events) {
    UpgradeSettings settings;
    if (auto failed = LoadCommandSettings(options.ini, settings, SayingTo(events))) return *failed;
    const PortOptions port = ResolvePortOptions({options.port});
    if (port.error) {
        Say(events, *port.error);
        return kExitUsage;
    }
    const UpgradeRequest request = RequestFor(port.ports.front(), settings);
    if (events != nullptr) return IdentifyWithEvents(request, *events);
    // The host prints the identity.
    ConsoleHost host(false);
    UpgradeEngine engine(request, host);
    InterruptWatch watch([&engine](int count) { engine.Interrupt(count >= 2); });
    engine.Connect();
    engine.ClosePort();
    if (const std::string text = IdentifyEndText(engine.Outcome()); !text.empty()) {
        std::cerr << text << '\n';
    }
    return ExitStatusFor(engine.Outcome());
}

// Each file's verdict: "ok" on standard output, or the problem and its line on
// standard error; with --json a result event each.
int CheckFiles(const std::vector<std::string>& files, JsonEvents* events) {
    int status = kExitOk;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        const auto problem = CheckImageFile(file);
        if (problem) {
            std::string text = file;
            if (problem->line > 0) text += ", line " + std::to_string(problem->line);
            Say(events, text + ": " + problem->reason);
            status = kExitImage;
        } else if (events == nullptr) {
            std::cout << file << ": ok\n";
        }
        if (events != nullptr) {
            events->Result(i, Json{{"file", SafeText(file)},
                                   {"code", problem ? PROTO_FILE_OPEN_FAILED : 0},
                                   {"message", problem ? SafeText(problem->reason) : "ok"},
                                   {"line", problem && problem->line > 0 ? Json(problem->line)
                                                                         : Json(nullptr)}});
        }
    }
    return status;
}

}  // namespace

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
        status = WithEvents(identify->json,
                            [&](JsonEvents* events) { return RunIdentify(*identify, events); });
    });

    auto upgrade = std::make_shared<UpgradeOptions>();
    CLI::App* up = app.add_subcommand("upgrade", "Download firmware images into the instrument");
    up->add_option("--port", upgrade->ports,
                   "The instrument's port: a COM name (COM3), a device path, serial=SERIAL or "
                   "location=LOCATION; repeat it to upgrade several at once")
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
    up->add_flag("--json", upgrade->json, kJsonHelp);
    up->callback([upgrade, &status] {
        status = WithEvents(upgrade->json,
                            [&](JsonEvents* events) { return RunUpgrade(*upgrade, events); });
    });

    auto files = std::make_shared<std::vector<std::string>>();
    auto checkJson = std::make_shared<bool>(false);
    CLI::App* check = app.add_subcommand("check", "Check S-record image files");
    check->add_option("files", *files, "Image files")->required();
    check->add_flag("--json", *checkJson, kJsonHelp);
    check->callback([files, checkJson, &status] {
        status =
            WithEvents(*checkJson, [&](JsonEvents* events) { return CheckFiles(*files, events); });
    });
}

}  // namespace halvane::cli
