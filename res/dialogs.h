// The dialog templates: every control with its number, kind, template text and
// place in dialog units.
#pragma once

#include <span>

namespace halvane {

enum class ControlKind {
    ListBox,
    Label,   // static text that a StyledLabel takes over
    Static,  // plain static text ("&" is a mnemonic prefix)
    StaticNoPrefix,
    Button,
    DefaultButton,
    CheckBox,
    Progress,
    Icon,
};

struct DialogControl {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, width, height;
};

struct DialogTemplate {
    int id;
    const char* caption;
    int width, height;
    int fontPoints;
    std::span<const DialogControl> controls;
};

const DialogTemplate& WizardFormTemplate();  // dialog 101
const DialogTemplate& AboutBoxTemplate();    // dialog 100

}  // namespace halvane
