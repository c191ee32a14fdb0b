// Numbers of the resources, controls and commands: the window ids and the keys
// of the event tables.
#pragma once

#include <array>

namespace halvane {

enum ResourceId : int {
    IDD_ABOUTBOX = 100,
    IDD_WIZARD_FORM = 101,
    IDR_MAINFRAME = 128,

    IDC_PORT_LIST = 1000,
    IDC_START = 1001,
    IDC_BACK = 1002,
    IDC_MAKER_INFO = 1003,
    IDC_MODEL_INFO = 1004,
    IDC_SERIAL_INFO = 1005,
    IDC_VERSION_INFO = 1006,
    IDC_PROGRESS_CAPTION = 1007,
    IDC_PROGRESS = 1008,
    IDC_MESSAGE = 1009,
    IDC_NOTICE = 1010,
    IDC_HEADLINE = 1011,
    IDC_ABOUT_VERSION = 1012,
    IDC_ABOUT_COPYRIGHT = 1013,
    IDC_BROWSE_BOOT = 1014,
    IDC_BROWSE_MAIN = 1015,
    IDC_PATH_BOOT = 1016,
    IDC_CHECK_BOOT = 1017,
    IDC_PATH_MAIN = 1018,
    IDC_CHECK_MAIN = 1019,
    IDC_BROWSE_INT = 1020,
    IDC_PATH_INT = 1021,
    IDC_CHECK_INT = 1022,
    IDC_BROWSE_EXT = 1023,
    IDC_PATH_EXT = 1024,
    IDC_CHECK_EXT = 1025,
    IDC_REASON = 1026,        // under the result: why it failed and what to do
    IDC_PACKAGE = 1027,       // loads a release package, or lets go of the one loaded
    IDC_PACKAGE_INFO = 1028,  // the package loaded: name, version, who signed it

    ID_APP_HISTORY = 32771,  // the first of the application's own commands
    ID_APP_STATION = 32772,

    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_INDICATOR_CAPS = 59137,
    ID_INDICATOR_NUM = 59138,
    ID_INDICATOR_SCRL = 59139,
    ID_VIEW_STATUS_BAR = 59393,
};

// The window id of a command: wxWidgets takes menu ids below 0x8000, so the
// command numbers from 0x8000 up are folded down by 0x8000 (57600 becomes 24832).
constexpr int WxId(int number) {
    return number >= 0x8000 ? number - 0x8000 : number;
}

// The controls of one target row, by TargetIndex.
struct TargetControls {
    int check;
    int browse;
    int path;
};
inline constexpr std::array<TargetControls, 4> kTargetControls{{
    {IDC_CHECK_BOOT, IDC_BROWSE_BOOT, IDC_PATH_BOOT},
    {IDC_CHECK_MAIN, IDC_BROWSE_MAIN, IDC_PATH_MAIN},
    {IDC_CHECK_INT, IDC_BROWSE_INT, IDC_PATH_INT},
    {IDC_CHECK_EXT, IDC_BROWSE_EXT, IDC_PATH_EXT},
}};

}  // namespace halvane
