#include "history/upgrade_record.h"

#include "history/history.h"
#include "history/history_db.h"
#include "history/history_file.h"
#include "history/history_sync.h"
#include "history/record_id.h"
#include "platform/code_page.h"
#include "protocol/messages.h"
#include "res/string_table.h"
#include "settings/end_text.h"

namespace halvane {
namespace {

// The targets as the record names them. Only what was read through the
// descriptor that was sent counts as the file's size and hash.
std::vector<HistoryTarget> HistoryTargets(const UpgradeOutcome& outcome,
                                          const std::optional<UpgradePackage>& package) {
    std::vector<HistoryTarget> targets;
    for (const UpgradeTargetRecord& t : outcome.targets) {
        HistoryTarget h;
        h.target = t.target;
        if (t.target >= 0 && t.target < kTargetCount) h.name = TargetRowName(t.target);
        // As the window shows it: a name from a settings file written on Windows
        // may be code-page bytes.
        h.file = SettingsText(t.fileName);
        if (package && t.target >= 0 && t.target < kTargetCount)
            h.file = package->files[static_cast<std::size_t>(t.target)];
        if (!t.sha256.empty()) {
            h.size = t.size;
            h.sha256 = t.sha256;
        }
        targets.push_back(std::move(h));
    }
    return targets;
}

HistoryRecord HistoryRecordOf(const UpgradeOutcome& outcome, const UpgradeSettings& settings,
                              std::optional<int> shownResult,
                              const std::optional<UpgradePackage>& package) {
    const InstrumentInfo info = outcome.identity.value_or(InstrumentInfo{});
    const HistoryClock::time_point end =
        outcome.ended != HistoryClock::time_point{} ? outcome.ended : HistoryClock::now();
    HistoryRecord r;
    r.id = NewHistoryId();
    r.time = HistoryTime(outcome.started);
    r.user = HistoryUserName();
    r.host = HistoryHostName();
    r.port = outcome.port;
    r.device = outcome.device;
    r.adapterSerial = outcome.adapterSerial;
    r.adapterLocation = outcome.adapterLocation;
    r.manufacturer = info.manufacturer;
    r.model = info.model;
    r.serialNumber = info.serialNumber;
    r.bootloaderVersion = info.bootloaderVersion;
    r.targets = HistoryTargets(outcome, package);
    if (package) r.package = package->package;
    r.result = shownResult.value_or(outcome.resultCode);
    // A failure before the download keeps its own code and text, and so does an
    // interrupt: its text says where it stopped.
    const bool ownText = outcome.failure == UpgradeFailure::Interrupted ||
                         (!shownResult && outcome.failure != UpgradeFailure::None &&
                          outcome.failure != UpgradeFailure::Download);
    if (ownText) {
        r.message = outcome.message;
        // Who holds the port, or what answered instead of the menu.
        if (const std::string detail = ConnectionFailureDetail(outcome); !detail.empty()) {
            while (!r.message.empty() && r.message.back() == ' ') r.message.pop_back();
            r.message += " " + detail;
        }
    } else if (r.result == IDS_WORKER_NOT_STARTED) {
        // Shown by the window after its own message box: recorded as the engine
        // records a download that could not be started.
        r.message = LoadStringResource(IDS_WORKER_NOT_STARTED);
    } else {
        const DownloadEndText text = DownloadEndTextFor(r.result, settings);
        r.message = text.notice + " " + text.message;
        // The reason the protocol gave, as the end screen keeps it.
        if (outcome.failure == UpgradeFailure::Download && r.result == outcome.resultCode &&
            !outcome.message.empty() && outcome.message != text.notice)
            r.message += " " + OneLine(outcome.message);
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - outcome.started).count();
    r.durationMs = took > 0 ? took : 0;
    return r;
}

}  // namespace

UpgradePackage UpgradePackageOf(const LoadedPackage& loaded) {
    UpgradePackage out;
    out.package = {.name = loaded.manifest.name,
                   .version = loaded.manifest.version,
                   .sha256 = loaded.sha256,
                   .key = loaded.signedBy};
    for (const PackageImage& image : loaded.images) {
        if (image.target >= 0 && image.target < kTargetCount)
            out.files[static_cast<std::size_t>(image.target)] = image.file;
    }
    return out;
}

std::optional<std::string> RecordUpgradeOutcome(const UpgradeOutcome& outcome,
                                                const UpgradeSettings& settings,
                                                std::optional<int> shownResult,
                                                const std::optional<UpgradePackage>& package,
                                                const std::optional<HistoryStation>& station) {
    HistoryRecord record = HistoryRecordOf(outcome, settings, shownResult, package);
    record.station = station;
    return AppendHistory(record);
}

std::optional<std::string> SendUpgradeHistory(const UpgradeSettings& settings,
                                              std::stop_token stop) {
    const HistoryDatabase database = HistoryDatabaseOf(settings);
    if (!database.IsSet()) return std::nullopt;
    HistorySendOptions options;
    options.deadline = HistorySendDeadline(settings);
    options.stop = std::move(stop);
    return HistorySyncWarning(database, SendUnsentHistory(database, HistoryFilePath(), options));
}

}  // namespace halvane
