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

}  // namespace halvane
