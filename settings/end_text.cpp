/*
 * Turns the numeric result of a download into words for the user. DownloadEndTextFor gives the
 * closing message with its label, and ExplainResult looks the same kind of number up in a fixed
 * table for a meaning and a piece of advice. The two don't call each other, so a code without a
 * table row still gets its closing message.
 */
#include "settings/end_text.h"

#include <array>

#include "protocol/result.h"
#include "res/string_table.h"

namespace halvane {

DownloadEndText DownloadEndTextFor(int result, const UpgradeSettings& settings) {
    // Zero alone counts as success; any other value, negative ones too, takes the abnormal ending.
    if (result == 0) return {LoadStringResource(IDS_NORMAL_TERMINATION), settings.successLabel};
    return {LoadStringResource(IDS_ABNORMAL_TERMINATION),
            settings.errorLabel + " (" + std::to_string(result) + ")"};
}

ResultExplanation ExplainResult(int result) {
    // One table entry. The texts are string literals, which live as long as the program, so the
    // table holds bare pointers.
    struct Row {
        int result;
        const char* meaning;
        // The advice also tells what state the target is in: untouched, partly erased, erased but
        // empty, or incomplete. Keep that in step with the point at which the code is returned,
        // because the user decides from it whether to write again.
        const char* advice;
    };
    // The array's size follows from its rows, so a new code needs only a new Row. PROTO_ and IDS_
    // codes share this one table and are compared as plain integers, so their values must not
    // overlap.
    static constexpr std::array kRows = {
        Row{PROTO_SEND_FAILED, "A command could not be sent to the instrument.",
            "Check that the cable and the USB adapter are plugged in, then start the upgrade "
            "again."},
        Row{PROTO_NO_REPLY, "The instrument did not answer in time.",
            "The instrument did not answer in time: check the cable and that it shows its "
            "bootloader menu, then start the upgrade again."},
        Row{PROTO_ERASE_NOT_STARTED, "The instrument did not start the erase.",
            "Nothing was erased: restart the instrument into its bootloader menu, then start "
            "the upgrade again."},
        Row{PROTO_ERASE_FAILED, "The instrument could not erase the target area.",
            "The target may be partly erased: restart the instrument into its bootloader menu "
            "and write this target again; if it fails again, the instrument needs service."},
        Row{PROTO_NOT_READY_FOR_DATA, "The instrument did not ask for the image.",
            "The target is erased but empty: restart the instrument into its bootloader menu "
            "and write this target again."},
        Row{PROTO_FILE_OPEN_FAILED, "The image file could not be read, or it changed.",
            "Check that the image file is there and unchanged (copy it again from the release), "
            "then start the upgrade again."},
        Row{PROTO_NO_MEMORY, "This computer ran out of memory.",
            "Close other programs, then start the upgrade again."},
        Row{PROTO_DATA_SEND_FAILED, "The image could not be sent whole.",
            "The target is incomplete: check the cable, then write this target again."},
        Row{PROTO_WRITE_FAILED, "The instrument did not confirm the write.",
            "The target is incomplete: restart the instrument into its bootloader menu and "
            "write this target again."},
        Row{PROTO_INTERRUPTED, "The upgrade was stopped before its end.",
            "The message says where it stopped: write the targets it names again."},
        Row{PROTO_PACKAGE_MISMATCH, "The instrument is not one the release package is for.",
            "Nothing was erased: use the package made for this model and bootloader."},
        Row{IDS_CANNOT_CONNECT, "The port did not open or the bootloader menu did not answer.",
            "Check the cable and the port chosen, and that the instrument shows its bootloader "
            "menu, then start again."},
        Row{IDS_ALREADY_OPEN, "Another program holds the port.",
            "Close the program that holds the port (the line under the message names it), then "
            "start again."},
        Row{IDS_CANNOT_SEND, "The identity request could not be sent.",
            "Check that the cable and the USB adapter are plugged in, then start again."},
        Row{IDS_CANNOT_RECEIVE, "The instrument did not send its identity.",
            "Check the cable and that the instrument shows its bootloader menu, then start "
            "again."},
        Row{IDS_WORKER_NOT_STARTED, "The upgrade could not be started on this computer.",
            "Nothing was sent: close other programs, then start the upgrade again."},
    };
    // The first matching row wins; a second row with the same code would never be reached.
    for (const Row& row : kRows) {
        if (row.result == result) return {row.meaning, row.advice};
    }
    // A code without a row gives an empty explanation, which the caller has to expect.
    return {};
}

}  // namespace halvane
