// The window's record of each download in the upgrade history.
#include "history/history.h"
#include "history/history_db.h"
#include "history/upgrade_record.h"
#include "wizard/wizard_view.h"

namespace halvane {

std::optional<std::string> WizardView::RecordDownload(std::optional<int> shownResult) const {
    // What the window showed at the end, with the hashes of the bytes the engine
    // sent, and the package they came from.
    return RecordUpgradeOutcome(engine_->Outcome(), settings_, shownResult, sentPackage_);
}

void WizardView::SendHistory() {
    const HistoryDatabase database = HistoryDatabaseOf(settings_);
    if (!database.IsSet()) return;
    if (!historySender_) {
        // The view outlives its sender (reset first when it closes), and so
        // the warning's call after.
        historySender_ = std::make_unique<HistorySender>([this](const auto& warning) {
            if (warning) {
                CallAfter([this, text = wxString::FromUTF8(*warning)] { SetStatusText(text); });
            }
        });
    }
    historySender_->Send(database, HistoryFilePath(), HistorySendDeadline(settings_));
}

}  // namespace halvane
