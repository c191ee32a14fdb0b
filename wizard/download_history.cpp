// The window's record of each download in the upgrade history.
#include "res/string_table.h"
#include "serial/port_names.h"
#include "settings/history.h"
#include "wizard/kestrano_view.h"

namespace halvane {

std::optional<std::string> CKestranoView::RecordDownload(std::int64_t result) const {
    std::vector<std::pair<int, std::string>> targets;
    if (m_job) {
        for (int t = 0; t < kTargetCount; ++t) {
            if (const std::string* file = m_job->targetFile[static_cast<std::size_t>(t)])
                targets.emplace_back(t, *file);
        }
    }
    // What the window shows at the end, on one line.
    const int code = static_cast<int>(result);
    const std::string message =
        code == 0 ? LoadStringResource(IDS_NORMAL_TERMINATION) + " " + m_settings.m_successLabel
                  : LoadStringResource(IDS_ABNORMAL_TERMINATION) + " " + m_settings.m_errorLabel +
                        " (" + std::to_string(code) + ")";
    const std::string port = m_portName.utf8_string();
    return RecordUpgrade(port, PortDevicePath(port), m_instrumentInfo, targets, code, message,
                         m_downloadStart, HistoryClock::now());
}

}  // namespace halvane
