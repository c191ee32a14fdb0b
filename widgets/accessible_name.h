// The name a screen reader gives a control: for controls whose own text says
// nothing ("...") or that have none (a list, a progress bar). One
// implementation per platform.
#pragma once

#include <wx/string.h>
#include <wx/window.h>

namespace halvane {

void SetAccessibleName(wxWindow& control, const wxString& name);

// The name a screen reader is given for the control now.
wxString AccessibleName(wxWindow& control);

}  // namespace halvane
