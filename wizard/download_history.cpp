// The window's record of each download in the upgrade history.
#include "history/upgrade_record.h"
#include "wizard/wizard_view.h"

namespace halvane {

std::optional<std::string> WizardView::RecordDownload(std::optional<int> shownResult) const {
    // What the window showed at the end, with the hashes of the bytes the engine sent.
    return RecordUpgradeOutcome(engine_->Outcome(), settings_, shownResult);
}

}  // namespace halvane
