/*
 * Builds the text for a failed connection from the message resource and, each starting a new line,
 * the outcome's detail, the open error in brackets and the serial permission hint.
 */
#include "cli/connection_failure.h"

#include "protocol/upgrade_engine.h"
#include "res/string_table.h"
#include "serial/comm.h"

namespace halvane::cli {

std::string ConnectionFailureText(int messageId, const UpgradeOutcome& outcome) {
    std::string text = LoadStringResource(messageId);
    const std::string& reason = outcome.openError;
    // Who holds the port, or what answered instead of the bootloader.
    if (const std::string detail = ConnectionFailureDetail(outcome); !detail.empty()) {
        text += "\n" + detail;
    }
    // Other messages leave out the open error, and the permission hint appears only beneath that
    // error.
    if (messageId == IDS_CANNOT_CONNECT && !reason.empty()) {
        text += "\n(" + reason + ")";
        if (outcome.openFailure == PortOpenError::Permission) {
            text += "\n" + std::string(kSerialPermissionHint);
        }
    }
    return text;
}

}  // namespace halvane::cli
