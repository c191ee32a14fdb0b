/*
 * Shows a text in wxWidgets' own message box and returns once the user has closed it.
 */
#include "widgets/message_box.h"

#include <wx/msgdlg.h>

#include "res/string_table.h"

namespace halvane {

void ShowMessageBox(wxWindow* parent, const wxString& text) {
    wxMessageBox(text, wxString::FromUTF8(LoadStringResource(IDS_APP_NAME)),
                 wxOK | wxICON_EXCLAMATION, parent);
}

}  // namespace halvane
