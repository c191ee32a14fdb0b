/*
 * Maps the way an upgrade ended to the text shown and to an exit status. All three functions
 * switch on the outcome's failure; its result code is looked at only for the kinds that need it.
 * UpgradeEndText hands connection and identification failures to IdentifyEndText, so both commands
 * word them alike.
 */
#include "cli/upgrade_end.h"

#include "cli/connection_failure.h"
#include "cli/exit_status.h"
#include "protocol/messages.h"
#include "res/string_table.h"
#include "settings/end_text.h"

namespace halvane::cli {

std::string UpgradeEndText(const UpgradeOutcome& outcome, const UpgradeSettings& settings) {
    switch (outcome.failure) {
        case UpgradeFailure::Images:
            return {};
        case UpgradeFailure::Interrupted:
            // The general notice first, then the line with the port and the outcome's own message.
            return LoadStringResource(IDS_ABNORMAL_TERMINATION) + "\n" + IdentifyEndText(outcome);
        case UpgradeFailure::Connect:
        case UpgradeFailure::Identify:
            return IdentifyEndText(outcome);
        case UpgradeFailure::NotStarted:
        case UpgradeFailure::Aborted:
        case UpgradeFailure::Stopped:
            return outcome.message;
        default:
            break;
    }
    // Reached by None and Download among others: success and a failed download both take their
    // closing text from the result code.
    const DownloadEndText text = DownloadEndTextFor(outcome.resultCode, settings);
    return text.notice + "\n" + text.message;
}

std::string IdentifyEndText(const UpgradeOutcome& outcome) {
    switch (outcome.failure) {
        case UpgradeFailure::Interrupted:
            return PortLabel(outcome.port, outcome.device) + ": " + outcome.message;
        case UpgradeFailure::Connect:
        case UpgradeFailure::Identify:
            return ConnectionFailureText(outcome.resultCode, outcome);
        default:
            return {};
    }
}

int ExitStatusFor(const UpgradeOutcome& outcome) {
    switch (outcome.failure) {
        case UpgradeFailure::None:
        case UpgradeFailure::NotRun:
            return kExitOk;
        case UpgradeFailure::Images:
            return kExitImage;
        case UpgradeFailure::Connect:
        case UpgradeFailure::Identify:
            // These two codes mean that the port or connection was not to be had; other codes in
            // either step count as a failed identification.
            return outcome.resultCode == IDS_CANNOT_CONNECT ||
                           outcome.resultCode == IDS_ALREADY_OPEN
                       ? kExitConnect
                       : kExitIdentify;
        case UpgradeFailure::Download:
            return outcome.resultCode == PROTO_PACKAGE_MISMATCH
                       ? kExitPackageMismatch
                       : kExitDownload - outcome.resultCode;
        case UpgradeFailure::NotStarted:
        case UpgradeFailure::Aborted:
            return kExitDownload;
        case UpgradeFailure::Stopped:
        case UpgradeFailure::Interrupted:
            break;
    }
    // Stopped and Interrupted leave the switch to end here.
    return kExitInterrupted;
}

}  // namespace halvane::cli
