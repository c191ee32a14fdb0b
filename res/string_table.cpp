/*
 * Keeps the program's fixed texts by number and fills a value into those that leave a place for
 * one. A caller fetches a text with LoadStringResource and, where it contains "%s", passes it
 * through FormatText, which works on a copy so that the shared text never changes. The table is
 * constant once built, so the references handed out stay valid while the program runs and several
 * threads may read them.
 */
#include "res/string_table.h"

#include <map>

namespace halvane {

// An unknown number is no error: it gives an empty text, so a number missing from the table shows
// up only as blank wording.
const std::string& LoadStringResource(int id) {
    // Built once, on the first call. A number listed twice would keep just one of its texts, with
    // no error. Texts are returned exactly as written, including the space that some end with.
    static const std::map<int, std::string> table = {
        {IDS_HEADLINE, "Firmware Upgrade Wizard."},
        {IDS_NOTICE_CONNECT, "Confirm the code of USB is connected with the device. "},
        {IDS_MESSAGE_CONNECT,
         "select the equipment that downloads the upgrade file from a left list box, and push "
         "\"Start\" button. "},
        {IDS_START, "Start"},
        {IDS_CANNOT_CONNECT,
         "Please it is not possible to connect, and confirm whether to connect the cable. "},
        {IDS_ALREADY_OPEN, "It has already opened. "},
        {IDS_CANNOT_SEND, "Data cannot send, and confirm whether to connect the cable."},
        {IDS_CANNOT_RECEIVE, "Data cannot receive, and confirm whether to connect the cable."},
        {IDS_MANUFACTURER_FORMAT, "Manufacturer: %s"},
        {IDS_MODEL_FORMAT, "Model: %s"},
        {IDS_SERIAL_FORMAT, "Serial No.: %s"},
        {IDS_VERSION_FORMAT, "bootloader version : %s"},
        {IDS_DOWNLOAD, "Download"},
        {IDS_MESSAGE_SELECT,
         "Please select the file downloaded pushing the file selection button[...] when you "
         "change the file name. "},
        {IDS_NOTICE_SELECT, "The file is selected."},
        {IDS_NOTICE_DOWNLOADING, "Never drop the power supply, and never pull out the cable. "},
        {IDS_MESSAGE_DOWNLOADING, "The firmware upgrade was begun. "},
        {IDS_NORMAL_TERMINATION, "Normal termination."},
        {IDS_EXIT, "Exit"},
        {IDS_ABNORMAL_TERMINATION, "Abnormal termination."},
        {IDS_CONFIRM_TEXT,
         "Do you really upgrade it? Please push \"OK\" when you keep operating it. "},
        {IDS_CONFIRM_CAPTION, "Upgrade confirmation dialog"},
        {IDS_SETTINGS_NOT_CORRECT, "The initialization file is not correct. "},
        {IDS_NO_SETTINGS_FILE, "There is no initialization file."},
        {IDS_WORKER_NOT_STARTED,
         "[Download]\n  The download could not be started: the system refused a new thread.\n\n"
         "Nothing has been sent to the instrument. Close other programs and try again."},
        {IDS_HISTORY_TITLE, "Upgrade History"},
        {IDS_HISTORY_EMPTY, "No upgrades recorded yet."},
        {IDS_HISTORY_SKIPPED, "%s damaged line(s) of the history were skipped."},
        {IDS_HISTORY_FILE, "History file: %s"},
        {IDS_HISTORY_COLUMN_TIME, "Time (UTC)"},
        {IDS_HISTORY_COLUMN_PORT, "Port"},
        {IDS_HISTORY_COLUMN_SERIAL, "Serial No."},
        {IDS_HISTORY_COLUMN_TARGETS, "Targets"},
        {IDS_HISTORY_COLUMN_RESULT, "Result"},
        {IDS_HISTORY_COLUMN_MESSAGE, "Message"},
        {IDS_HISTORY_COLUMN_DURATION, "Duration"},
        {IDS_HISTORY_COLUMN_HOST, "Bench"},
        {IDS_HISTORY_DATABASE, "History database: %s"},
        {IDS_HISTORY_LOCAL_TIME, "Time"},
        {IDS_HISTORY_PASSED, "Passed"},
        {IDS_HISTORY_FAILED, "FAILED (%s)"},
        {IDS_NAME_PORT_LIST, "Serial ports"},
        {IDS_NAME_PROGRESS, "Download progress"},
        {IDS_NAME_BROWSE, "Choose the %s"},
        {IDS_APP_NAME, "Halvane"},
        {IDS_READY, "Ready"},
        {IDS_FILE_NOT_FOUND, "%1 was not found."},
    };
    // The function returns a reference, so the empty text needs an object that outlives the call;
    // a local one would dangle.
    static const std::string none;
    const auto it = table.find(id);
    return it != table.end() ? it->second : none;
}

// The value is inserted as plain text and never read as a format, so a "%" within it does no harm,
// as it could with printf.
std::string FormatText(const std::string& format, const std::string& value) {
    std::string out = format;
    // Only the first "%s" is replaced, and its two characters make way for the whole value: in
    // "Model: %s" it is found at 7, and "X1" gives "Model: X1". A format without "%s" comes back
    // unchanged, and so does one with another mark, such as "%1".
    if (const auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

}  // namespace halvane
