// Small helpers shared by the files of the wizard's view.
#pragma once

#include <wx/filedlg.h>
#include <wx/string.h>
#include <wx/window.h>

#include <string>
#include <vector>

#include "platform/code_page.h"
#include "protocol/targets.h"
#include "res/string_table.h"
#include "serial/port_identity.h"

namespace halvane::view {

inline wxString Text(int id) {
    return wxString::FromUTF8(LoadStringResource(id));
}
// Text from the settings or the instrument, as the window shows it: settings
// written on Windows may hold code-page bytes, shown, never blank.
inline wxString ShownText(const std::string& text) {
    return wxString::FromUTF8(SettingsText(text));
}

// `text` with a mnemonic on its first letter not in `taken` (lower case), which
// is then added to `taken`; an "&" of the text itself stays a plain "&". No
// letter left: no mnemonic.
inline wxString WithMnemonic(const wxString& text, wxString& taken) {
    wxString escaped;
    bool marked = false;
    for (const wxUniChar c : text) {
        if (c == '&') {
            escaped += "&&";
            continue;
        }
        const wxString lower = wxString(c).Lower();
        if (!marked && wxIsalnum(c) && taken.find(lower) == wxString::npos) {
            escaped += '&';
            taken += lower;
            marked = true;
        }
        escaped += c;
    }
    return escaped;
}
inline wxString WithMnemonic(const wxString& text) {
    wxString taken;
    return WithMnemonic(text, taken);
}

// What a row's "..." button does, as its name and its file dialog's title:
// "Choose the main firmware image".
inline wxString BrowseTitle(int target) {
    const std::string what = wxString::FromUTF8(Target(target).optionHelp).Lower().utf8_string();
    return wxString::FromUTF8(FormatText(LoadStringResource(IDS_NAME_BROWSE), what));
}

// A file dialog's filter: files ending in `ext` in any case first, then every file.
wxString FileFilter(const wxString& ext);
// The file chosen in a dialog that was answered OK.
wxString ChosenPath(const wxFileDialog& dialog);

template <class T>
T* Control(wxWindow* form, int id) {
    return dynamic_cast<T*>(form->FindWindow(id));
}

// A line of the port list: the COM name, and what a USB adapter is.
wxString PortListLine(const PortIdentity& port);
// The status bar's port pane: COM name, device, adapter serial and location.
std::string PortPaneText(const PortIdentity& port);

}  // namespace halvane::view
