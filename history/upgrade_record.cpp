#include "history/upgrade_record.h"

#include "history/history.h"
#include "res/string_table.h"

namespace halvane {

std::optional<std::string> RecordUpgradeOutcome(const UpgradeOutcome& outcome,
                                                const UpgradeSettings& settings,
                                                std::optional<int> shownResult) {
    std::vector<HistoryTarget> targets;
    for (const UpgradeTargetRecord& t : outcome.targets) {
        HistoryTarget h;
        h.target = t.target;
        h.file = t.fileName;
        // Only what was read through the descriptor that was sent counts.
        if (!t.sha256.empty()) {
            h.size = t.size;
            h.sha256 = t.sha256;
        }
        targets.push_back(std::move(h));
    }
    const int result = shownResult.value_or(outcome.resultCode);
    // A failure before the download keeps its own code and text.
    const bool beforeDownload = !shownResult && outcome.failure != UpgradeFailure::None &&
                                outcome.failure != UpgradeFailure::Download;
    const std::string message =
        beforeDownload ? outcome.message
        : result == 0  ? LoadStringResource(IDS_NORMAL_TERMINATION) + " " + settings.successLabel
                       : LoadStringResource(IDS_ABNORMAL_TERMINATION) + " " + settings.errorLabel +
                            " (" + std::to_string(result) + ")";
    return RecordSentUpgrade(
        outcome.port, outcome.device, outcome.identity.value_or(InstrumentInfo{}), targets, result,
        message, outcome.started,
        outcome.ended != HistoryClock::time_point{} ? outcome.ended : HistoryClock::now());
}

}  // namespace halvane
