// Builds the controls of a dialog template on a window, converting dialog units
// with the window's own font: the dialog font, which is the desktop's.
#pragma once

#include <wx/window.h>

#include "res/dialogs.h"

namespace halvane {

// The dialog font (the desktop's default font at its own size) on `window`,
// before any conversion.
void ApplyTemplateFont(wxWindow& window, const DialogTemplate& dialog);

// The template's size in pixels on `window`.
wxSize TemplateSize(wxWindow& window, const DialogTemplate& dialog);

// Creates every control of the template as a child of `parent`.
void BuildControls(wxWindow& parent, const DialogTemplate& dialog);

// Places the template's controls again, each at least as large as its text
// needs with its font (the template's place is the least it gets): a grown
// control moves the controls to its right, or below it, along. Returns the size
// the whole then needs, never less than the template's.
wxSize FitControlsToText(wxWindow& parent, const DialogTemplate& dialog);

}  // namespace halvane
