// The window's record of each download in the upgrade history.
#include "settings/upgrade_record.h"
#include "wizard/kestrano_view.h"

namespace halvane {

std::optional<std::string> CKestranoView::RecordDownload(std::optional<int> shownResult) const {
    // What the window showed at the end, with the hashes of the bytes the engine sent.
    return RecordUpgradeOutcome(m_engine->Outcome(), m_settings, shownResult);
}

}  // namespace halvane
