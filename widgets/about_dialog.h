// The About box (dialog 100): product, version, company and copyright from the
// version block of the program file named "halvane" in the program's folder.
#pragma once

#include <wx/dialog.h>

#include <string>

namespace halvane {

class AboutDialog : public wxDialog {
public:
    // `programFolder`: where the program file is looked for; the program's own
    // folder when empty.
    explicit AboutDialog(wxWindow* parent, std::string programFolder = {});

    wxString VersionLine() const;
    wxString CopyrightLine() const;

private:
    void OnInitDialog();

    std::string programFolder_;
};

// The program file's bare name that the About box reads.
inline constexpr char kProgramFileName[] = HALVANE_PROGRAM_FILE;

}  // namespace halvane
