/*
 * Describes the wizard form and the about box as constant tables of controls, and hands each out
 * as a template with its number, caption, size and font points. A template holds only a span over
 * its table; the tables have static storage, so the span stays valid while the program runs. Both
 * functions return a reference to one shared constant object, which callers read in place.
 */
#include "res/dialogs.h"

#include <array>

#include "res/resource.h"

namespace halvane {
namespace {

using K = ControlKind;

// The array takes its length from the list, so a new control needs no count changed. In a target
// row the browse button's y is 3 less than the check box's and the path's is 1 less: 114 gives 111
// and 113. The port list ends at 7 + 254 = 261, level with the bottom buttons at 243 + 18, which
// leaves 8 units of the form's height of 269.
constexpr std::array kFormControls = {
    // In the order Tab takes: across each target row, the package, then Back and Start.
    DialogControl{IDC_PORT_LIST, K::ListBox, "", 7, 7, 62, 254},
    DialogControl{IDC_HEADLINE, K::Label, "LabelY", 95, 7, 217, 19},
    DialogControl{IDC_NOTICE, K::Label, "LabelZ", 95, 27, 217, 19},
    DialogControl{IDC_MESSAGE, K::Label, "Label0", 95, 47, 217, 20},
    DialogControl{IDC_REASON, K::Label, "", 95, 68, 217, 1},
    DialogControl{IDC_MAKER_INFO, K::Label, "Label1", 95, 74, 105, 12},
    DialogControl{IDC_MODEL_INFO, K::Label, "Label2", 205, 74, 105, 12},
    DialogControl{IDC_SERIAL_INFO, K::Label, "Label3", 95, 94, 110, 12},
    DialogControl{IDC_VERSION_INFO, K::Label, "Label4", 205, 94, 105, 11},
    DialogControl{IDC_CHECK_BOOT, K::CheckBox, "default1", 85, 114, 73, 10},
    DialogControl{IDC_PATH_BOOT, K::Static, "", 190, 113, 120, 12},
    DialogControl{IDC_BROWSE_BOOT, K::Button, "...", 165, 111, 15, 15},
    DialogControl{IDC_CHECK_MAIN, K::CheckBox, "default2", 85, 135, 73, 10},
    DialogControl{IDC_PATH_MAIN, K::Static, "", 190, 134, 120, 12},
    DialogControl{IDC_BROWSE_MAIN, K::Button, "...", 165, 132, 15, 15},
    DialogControl{IDC_CHECK_INT, K::CheckBox, "default3", 85, 157, 73, 10},
    DialogControl{IDC_PATH_INT, K::Static, "", 190, 156, 120, 12},
    DialogControl{IDC_BROWSE_INT, K::Button, "...", 165, 154, 15, 15},
    DialogControl{IDC_CHECK_EXT, K::CheckBox, "default4", 85, 179, 73, 10},
    DialogControl{IDC_PATH_EXT, K::Static, "", 190, 178, 120, 12},
    DialogControl{IDC_BROWSE_EXT, K::Button, "...", 165, 176, 15, 15},
    DialogControl{IDC_PACKAGE_INFO, K::StaticNoPrefix, "", 86, 195, 224, 10},
    DialogControl{IDC_PACKAGE, K::Button, "Package...", 85, 243, 62, 18},
    DialogControl{IDC_PROGRESS_CAPTION, K::Label, "Label5", 86, 210, 217, 10},
    DialogControl{IDC_PROGRESS, K::Progress, "", 84, 224, 224, 10},
    DialogControl{IDC_BACK, K::Button, "Back", 195, 243, 48, 18},
    DialogControl{IDC_START, K::Button, "Start", 255, 243, 48, 18},
};

constexpr std::array kAboutControls = {
    DialogControl{-1, K::Icon, "", 11, 17, 18, 21},
    DialogControl{IDC_ABOUT_VERSION, K::StaticNoPrefix, "Lodestrel Version 1.0", 40, 10, 161, 8},
    DialogControl{IDC_ABOUT_COPYRIGHT, K::Static, "Copyright (C) 2026", 51, 25, 237, 8},
    DialogControl{1, K::DefaultButton, "OK", 238, 7, 50, 16},
};

}  // namespace

const DialogTemplate& WizardFormTemplate() {
    // Built on the first call, which the language makes safe even when several threads make it
    // together.
    static const DialogTemplate form{IDD_WIZARD_FORM, "", 320, 269, 9, kFormControls};
    return form;
}

const DialogTemplate& AboutBoxTemplate() {
    static const DialogTemplate about{IDD_ABOUTBOX,  "Version information Halvane", 297, 55, 9,
                                      kAboutControls};
    return about;
}

}  // namespace halvane
