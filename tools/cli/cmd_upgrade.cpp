// identify, upgrade and check: the whole upgrade without a window.
#include <unistd.h>

#include <array>
#include <iostream>

#include "protocol/image_check.h"
#include "protocol/protocol.h"
#include "protocol/worker.h"
#include "res/string_table.h"
#include "serial/port_names.h"
#include "settings/history.h"
#include "tools/cli/cli_settings.h"
#include "tools/cli/commands.h"
#include "tools/cli/upgrade_console.h"

namespace halvane::cli {
namespace {

// An empty ini means that --ini was not given.
struct PortOptions {
    std::string port;
    std::optional<std::string> ini;
};

void AddPortOptions(CLI::App& command, PortOptions& options) {
    command.add_option("--port", options.port, "COM port of the instrument, e.g. COM3")->required();
    command.add_option("--ini", options.ini, "Settings file (default: halvane.ini)");
}

// Connects and identifies; prints the identity. Empty on success, else the exit status.
std::optional<int> Identify(const PortOptions& options, const UpgradeSettings& settings,
                            ProtocolHost& host, CommHandle& handle) {
    int messageId = 0;
    // Only a result of 1 counts as success. Otherwise messageId selects both the text and the exit
    // status.
    if (IdentifyInstrument(handle, options.port, settings.m_timeoutMs, host, messageId) != 1) {
        std::cerr << ConnectionFailureText(messageId) << '\n';
        // The two messages about opening the port give the connect status; any other message gives
        // the identify status.
        return messageId == IDS_CANNOT_CONNECT || messageId == IDS_ALREADY_OPEN ? kExitConnect
                                                                                : kExitIdentify;
    }
    const InstrumentInfo& info = TheInstrumentInfo();
    std::cout << info.manufacturerText << '\n'
              << info.modelText << '\n'
              << info.serialNumberText << '\n'
              << info.bootloaderVersionText << '\n';
    return std::nullopt;
}

void ClosePort(CommHandle& handle) {
    // The handle is forgotten only after a close that returned 0, so a second call on a closed
    // port does nothing.
    if (handle != INVALID_COMM_HANDLE && CommClose(handle) == 0) handle = INVALID_COMM_HANDLE;
}

// History hook: one record per download; a record that cannot be written is a
// warning and never changes the upgrade's result.
void RecordInHistory(const std::string& port, const DownloadJob& job, int result,
                     const std::string& message, HistoryClock::time_point start) {
    std::vector<std::pair<int, std::string>> targets;
    for (int t = 0; t < kTargetCount; ++t) {
        // A null pointer marks a target that is not part of the job; the index is the target
        // number.
        if (const std::string* file = job.targetFile[static_cast<std::size_t>(t)])
            targets.emplace_back(t, *file);
    }
    if (auto warning = RecordUpgrade(port, PortDevicePath(port), TheInstrumentInfo(), targets,
                                     result, message, start, HistoryClock::now()))
        std::cerr << "Warning: " << *warning << '\n';
}

// The place in files is the target number, which is also the target's bit in the mask.
struct UpgradeOptions : PortOptions {
    std::array<std::optional<std::string>, kTargetCount> files;
    bool save = false;
};

// What can fail without the instrument is dealt with first: settings, selection and images. The
// port is opened only for a job that has passed these checks, and the result is recorded before
// anything is saved.
int RunUpgrade(const UpgradeOptions& options) {
    UpgradeSettings settings;
    if (auto status = LoadCommandSettings(options.ini, settings)) return *status;

    // Target options name exactly what to download; without them the settings do.
    bool anyGiven = false;
    for (const auto& f : options.files) anyGiven = anyGiven || f.has_value();
    // One target option is enough to set the stored selection aside. With --main alone the mask
    // becomes 1 << 1 = 2, whatever the file had selected; --boot with --ext-sensor gives 1 | 8 =
    // 9.
    std::uint32_t mask = anyGiven ? 0 : settings.m_selectedMask;
    for (int t = 0; t < kTargetCount; ++t) {
        if (const auto& f = options.files[static_cast<std::size_t>(t)]) {
            settings.m_fileName[static_cast<std::size_t>(t)] = *f;
            mask |= 1u << t;
        }
    }
    // Only the low four bits stand for targets, so a stored mask with nothing but higher bits
    // counts as empty.
    if ((mask & 0xFu) == 0) {
        std::cerr << "No target is selected: check one in " << settings.m_iniPath
                  << " or name one with --boot, --main, --int-sensor or --ext-sensor.\n";
        return kExitUsage;
    }

    DownloadJob job;
    for (int t = 0; t < kTargetCount; ++t) {
        if ((mask & (1u << t)) != 0) {
            // The job points into settings and copies no name, so settings must stay alive and
            // these names unchanged until the download and its history record are done.
            job.targetFile[static_cast<std::size_t>(t)] =
                &settings.m_fileName[static_cast<std::size_t>(t)];
        }
    }
    job.targetMask = mask;
    job.targetCount = settings.m_targetCount;
    if (const auto problem = CheckDownloadImages(job)) {
        std::cerr << *problem << '\n';
        return kExitImage;
    }

    ConsoleHost host(::isatty(STDOUT_FILENO) != 0);
    CommHandle handle = INVALID_COMM_HANDLE;
    if (auto status = Identify(options, settings, host, handle)) return *status;

    job.port = handle;
    // The host is declared before the worker and so outlives it; the result is read from it
    // afterwards.
    job.window = &host;
    const auto started = HistoryClock::now();
    {
        // The inner block destroys the worker before the port it uses is closed and the host is
        // asked for the result.
        DownloadWorker worker;
        if (!worker.Start(job)) {
            std::cerr << "The download could not be started.\n";
            ClosePort(handle);
            return kExitDownload;
        }
    }
    ClosePort(handle);

    const int result = host.Result();
    // Written ahead of --save, so that an upgrade whose settings cannot be saved still has its
    // record.
    RecordInHistory(options.port, job, result,
                    result == 0
                        ? LoadStringResource(IDS_NORMAL_TERMINATION) + " " + settings.m_successLabel
                        : LoadStringResource(IDS_ABNORMAL_TERMINATION) + " " +
                              settings.m_errorLabel + " (" + std::to_string(result) + ")",
                    started);
    if (result == 0) {
        std::cout << LoadStringResource(IDS_NORMAL_TERMINATION) << '\n'
                  << settings.m_successLabel << '\n';
        if (options.save) {
            for (int t = 0; t < kTargetCount; ++t) {
                // The check marks are kept in step with the mask: 9 checks targets 0 and 3 and
                // clears 1 and 2.
                settings.m_checked[static_cast<std::size_t>(t)] = (mask >> t) & 1u;
            }
            settings.m_selectedMask = mask;
            if (const auto failure = SaveSettings(settings)) {
                std::cerr << *failure << '\n';
                return kExitSave;
            }
        }
        return kExitOk;
    }
    std::cerr << LoadStringResource(IDS_ABNORMAL_TERMINATION) << '\n'
              << settings.m_errorLabel << " (" << result << ")\n";
    // The result is folded into the exit status: a result of -2 gives kExitDownload + 2.
    return kExitDownload - result;
}

}  // namespace

void AddUpgradeCommands(CLI::App& app, int& status) {
    // Parsing fills these options after this function has returned, so the callback shares their
    // ownership. status is held by reference and must outlive the parse.
    auto identify = std::make_shared<PortOptions>();
    CLI::App* id = app.add_subcommand("identify", "Connect and show the instrument's identity");
    AddPortOptions(*id, *identify);
    id->callback([identify, &status] {
        UpgradeSettings settings;
        if (auto failed = LoadCommandSettings(identify->ini, settings)) {
            status = *failed;
            return;
        }
        ConsoleHost host(false);
        CommHandle handle = INVALID_COMM_HANDLE;
        const auto failed = Identify(*identify, settings, host, handle);
        // Reached after a failed identification too; ClosePort passes over a handle that was never
        // opened.
        ClosePort(handle);
        status = failed.value_or(kExitOk);
    });

    auto upgrade = std::make_shared<UpgradeOptions>();
    CLI::App* up = app.add_subcommand("upgrade", "Download firmware images into the instrument");
    AddPortOptions(*up, *upgrade);
    // The order is that of the target numbers, since one index serves both arrays and the files.
    // Swapping two names would send an image to the wrong target.
    const char* names[] = {"--boot", "--main", "--int-sensor", "--ext-sensor"};
    const char* what[] = {"Bootloader image", "Main firmware image", "Internal-sensor image",
                          "External-sensor image"};
    for (std::size_t t = 0; t < kTargetCount; ++t) {
        up->add_option(names[t], upgrade->files[t], what[t]);
    }
    up->add_flag("--save", upgrade->save, "Write the choices back to the settings file");
    up->callback([upgrade, &status] { status = RunUpgrade(*upgrade); });

    auto files = std::make_shared<std::vector<std::string>>();
    CLI::App* check = app.add_subcommand("check", "Check S-record image files");
    check->add_option("files", *files, "Image files")->required();
    check->callback([files, &status] {
        // One bad file sets the status for the whole run. The loop still goes through the rest,
        // and a good file after it does not reset the status.
        status = kExitOk;
        for (const std::string& file : *files) {
            if (const auto problem = CheckImageFile(file)) {
                std::cerr << file;
                // A problem without a line number, such as one with the file as a whole, is shown
                // with the name alone.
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
