// Builds the controls of a dialog template on a window, converting dialog units
// with the window's font as the template's font would.
#pragma once

#include <wx/window.h>

#include "res/dialogs.h"

namespace halvane {

// The font of the templates (9 point) on `window`, before any conversion.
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
