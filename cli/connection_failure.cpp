#include "cli/connection_failure.h"

#include "protocol/upgrade_engine.h"
#include "res/string_table.h"
#include "serial/comm.h"

namespace halvane::cli {

std::string ConnectionFailureText(int messageId, const UpgradeOutcome& outcome) {
    std::string text = LoadStringResource(messageId);
    const std::string& reason = outcome.openError;
    // Which port, and who holds it where the system tells.
    if (messageId == IDS_ALREADY_OPEN && !reason.empty()) {
        const std::string port =
            outcome.device.empty() ? outcome.port : outcome.port + " (" + outcome.device + ")";
        text += "\n" + port + ": " + reason + ".";
    }
    if (messageId == IDS_CANNOT_CONNECT && !reason.empty()) {
        text += "\n(" + reason + ")";
        if (outcome.openFailure == PortOpenError::Permission) {
            text += "\n" + std::string(kSerialPermissionHint);
        }
    }
    return text;
}

}  // namespace halvane::cli
