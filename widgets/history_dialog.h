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

    wxListCtrl* List() const { return list_; }
    wxString PathLine() const;
    wxString NoteLine() const;

private:
    wxListCtrl* list_ = nullptr;
    wxStaticText* path_ = nullptr;
    wxStaticText* note_ = nullptr;
};

}  // namespace halvane
