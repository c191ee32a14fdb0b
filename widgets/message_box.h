// The program's message boxes: modal, OK, the exclamation icon, "Halvane".
#pragma once

#include <wx/string.h>
#include <wx/window.h>

namespace halvane {

void ShowMessageBox(wxWindow* parent, const wxString& text);

}  // namespace halvane
