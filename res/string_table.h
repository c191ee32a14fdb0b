// The numbered texts of the application, shared by the window program and the
// command line so that both say exactly the same thing.
#pragma once

#include <string>

namespace halvane {

enum StringId : int {
    IDS_HEADLINE = 101,
    IDS_NOTICE_CONNECT = 102,
    IDS_MESSAGE_CONNECT = 103,
    IDS_START = 104,
    IDS_CANNOT_CONNECT = 105,
    IDS_ALREADY_OPEN = 106,
    IDS_CANNOT_SEND = 107,
    IDS_CANNOT_RECEIVE = 108,
    IDS_MANUFACTURER_FORMAT = 112,
    IDS_MODEL_FORMAT = 113,
    IDS_SERIAL_FORMAT = 114,
    IDS_VERSION_FORMAT = 115,
    IDS_DOWNLOAD = 116,
    IDS_MESSAGE_SELECT = 117,
    IDS_NOTICE_SELECT = 118,
    IDS_NOTICE_DOWNLOADING = 121,
    IDS_MESSAGE_DOWNLOADING = 122,
    IDS_NORMAL_TERMINATION = 123,
    IDS_EXIT = 126,
    IDS_ABNORMAL_TERMINATION = 127,
    IDS_CONFIRM_TEXT = 135,
    IDS_CONFIRM_CAPTION = 136,
    IDS_SETTINGS_NOT_CORRECT = 137,
    IDS_NO_SETTINGS_FILE = 138,
    IDS_WORKER_NOT_STARTED = 150,
    IDS_HISTORY_TITLE = 160,
    IDS_HISTORY_EMPTY = 161,
    IDS_HISTORY_SKIPPED = 162,
    IDS_HISTORY_FILE = 163,
    IDS_HISTORY_COLUMN_TIME = 164,  // then one per column, in the order of HistoryColumn
    IDS_HISTORY_COLUMN_PORT = 165,
    IDS_HISTORY_COLUMN_SERIAL = 166,
    IDS_HISTORY_COLUMN_TARGETS = 167,
    IDS_HISTORY_COLUMN_RESULT = 168,
    IDS_HISTORY_COLUMN_MESSAGE = 169,
    IDS_HISTORY_COLUMN_DURATION = 170,
    IDS_HISTORY_COLUMN_HOST = 171,
    IDS_HISTORY_DATABASE = 172,    // where the shared history is: "History database: %s"
    IDS_HISTORY_LOCAL_TIME = 175,  // the window's time column: local time
    IDS_HISTORY_PASSED = 176,
    IDS_HISTORY_FAILED = 177,
    IDS_NAME_PORT_LIST = 178,  // names for screen readers
    IDS_NAME_PROGRESS = 179,
    IDS_NAME_BROWSE = 180,
    IDS_APP_NAME = 57344,
    IDS_READY = 57345,
    IDS_FILE_NOT_FOUND = 61858,
};

// What a user who may not open serial devices can do about it.
inline constexpr char kSerialPermissionHint[] =
    "Your user may not open this serial device. Add it to the dialout group (sudo usermod "
    "-aG dialout $USER), then log out and in again.";

// The text of a numbered string; empty for a number that has none.
// (Not LoadString, a macro of windows.h.)
const std::string& LoadStringResource(int id);

// Puts one text in place of the single %s of a format.
std::string FormatText(const std::string& format, const std::string& value);

}  // namespace halvane
