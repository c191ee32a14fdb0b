// Menu 128, accelerator table 128 and the status-bar indicators, as data.
#pragma once

#include <array>
#include <span>

#include "res/resource.h"

namespace halvane {

// The texts are not owned and must outlive the item; string literals do. In `text` the "&" marks
// the mnemonic letter, and what follows "\t" names a shortcut that kMainAccelerators lists
// separately, so the two must be changed together.
struct MenuItemResource {
    int id;
    const char* text;
    const char* prompt;  // status-bar text, then the tool-tip text after "\n"
};

// The span only points at the items, so they need static storage like the arrays below; a
// temporary array would leave it dangling.
struct PopupResource {
    const char* text;
    std::span<const MenuItemResource> items;
};

// Each modifier is a bit of its own, so they can be combined in one int: Ctrl with Shift is 1 | 4
// = 5.
enum AccelModifier : int { ACCEL_NONE = 0, ACCEL_CTRL = 1, ACCEL_ALT = 2, ACCEL_SHIFT = 4 };
enum class AccelKey { N, O, S, Z, X, C, V, Back, Delete, Insert, F6 };

struct AcceleratorResource {
    int modifiers;
    AccelKey key;
    int id;
};

// The size must follow the list: too small does not compile, too large adds items with id 0 and
// null texts.
inline constexpr std::array<MenuItemResource, 3> kExitItems{
    {{ID_FILE_NEW, "&New upgrade\tCtrl+N", "Start again with the next instrument\nNew upgrade"},
     {ID_APP_STATION, "&Station view",
      "Upgrade each instrument plugged in once, PASS or FAIL, then the next\nStation view"},
     {ID_APP_EXIT, "E&xit", "Quit the application\nExit"}}};
inline constexpr std::array<MenuItemResource, 1> kViewItems{
    {{ID_VIEW_STATUS_BAR, "&Status Bar", "Show or hide the status bar.\nToggle StatusBar"}}};
inline constexpr std::array<MenuItemResource, 2> kHelpItems{
    {{ID_APP_HISTORY, "Upgrade &History...",
      "Show the upgrades recorded on this computer\nUpgrade History"},
     {ID_APP_ABOUT, "&About Halvane...",
      "Display program information, version number and copyright\nAbout"}}};

inline constexpr std::array<PopupResource, 3> kMainMenu{{
    {"E&xit", kExitItems},
    {"&View", kViewItems},
    {"&Help", kHelpItems},
}};

// A command may have several rows: cut is both Ctrl+X and Shift+Delete. The key alone does not
// decide either, as Insert copies with Ctrl and pastes with Shift, so a lookup must compare
// modifiers and key together.
inline constexpr std::array<AcceleratorResource, 13> kMainAccelerators{{
    {ACCEL_CTRL, AccelKey::N, ID_FILE_NEW},
    {ACCEL_CTRL, AccelKey::O, ID_FILE_OPEN},
    {ACCEL_CTRL, AccelKey::S, ID_FILE_SAVE},
    {ACCEL_CTRL, AccelKey::Z, ID_EDIT_UNDO},
    {ACCEL_ALT, AccelKey::Back, ID_EDIT_UNDO},
    {ACCEL_CTRL, AccelKey::X, ID_EDIT_CUT},
    {ACCEL_SHIFT, AccelKey::Delete, ID_EDIT_CUT},
    {ACCEL_CTRL, AccelKey::C, ID_EDIT_COPY},
    {ACCEL_CTRL, AccelKey::Insert, ID_EDIT_COPY},
    {ACCEL_CTRL, AccelKey::V, ID_EDIT_PASTE},
    {ACCEL_SHIFT, AccelKey::Insert, ID_EDIT_PASTE},
    {ACCEL_NONE, AccelKey::F6, ID_NEXT_PANE},
    {ACCEL_SHIFT, AccelKey::F6, ID_PREV_PANE},
}};

// The key panes of the status bar after the message pane, with their texts.
struct IndicatorResource {
    int id;
    const char* text;
};
inline constexpr std::array<IndicatorResource, 3> kKeyIndicators{{
    {ID_INDICATOR_CAPS, "CAP"},
    {ID_INDICATOR_NUM, "NUM"},
    {ID_INDICATOR_SCRL, "SCRL"},
}};

}  // namespace halvane
