// The upgrade history in the window: every record, newest first, with the
// file's path and a note when damaged lines were left out.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxListCtrl;
class wxStaticText;

namespace halvane {

class HistoryDialog : public wxDialog {
public:
    explicit HistoryDialog(wxWindow* parent, const std::string& path = {});

    wxListCtrl* List() const { return m_list; }
    wxString PathLine() const;
    wxString NoteLine() const;

private:
    wxListCtrl* m_list = nullptr;
    wxStaticText* m_path = nullptr;
    wxStaticText* m_note = nullptr;
};

}  // namespace halvane
