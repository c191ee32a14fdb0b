/*
 * Builds the About box from a dialog template, then replaces two of its texts with strings from a
 * program file's version block. The constructor does all the work in a fixed order: font,
 * controls, texts, size, position. The two line getters read back from the controls, so they
 * return what the box shows, template text included.
 */
#include "widgets/about_dialog.h"

#include <wx/stattext.h>

#include <filesystem>

#include "res/dialogs.h"
#include "res/resource.h"
#include "res/version_block.h"
#include "settings/upgrade_settings.h"
#include "widgets/dialog_builder.h"

namespace halvane {

AboutDialog::AboutDialog(wxWindow* parent, std::string programFolder)
    : programFolder_(std::move(programFolder)) {
    const DialogTemplate& dialog = AboutBoxTemplate();
    Create(parent, IDD_ABOUTBOX, wxString::FromUTF8(dialog.caption), wxDefaultPosition,
           wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    // The font comes first because BuildControls turns dialog units into pixels with it.
    ApplyTemplateFont(*this, dialog);
    BuildControls(*this, dialog);
    OnInitDialog();
    // Measured only after the texts are set, so that longer version strings enlarge the box.
    SetClientSize(FitControlsToText(*this, dialog));
    CentreOnParent();
}

void AboutDialog::OnInitDialog() {
    std::string folder = programFolder_;
    if (folder.empty())
        folder = std::filesystem::path(ApplicationFilePath()).parent_path().string();
    // The bare name only: a renamed program file keeps the template texts.
    const auto block =
        VersionBlock::FromFile((std::filesystem::path(folder) / kProgramFileName).string());
    if (!block) return;
    const auto translation = block->Query("\\VarFileInfo\\Translation");
    // The eight characters go unchanged into the query path; any other length leaves the template
    // texts in place.
    if (!translation || translation->size() != 8) return;
    const std::string prefix = "\\StringFileInfo\\" + *translation + "\\";
    // A missing string becomes empty, and its line is still written.
    auto value = [&](const char* name) { return block->Query(prefix + name).value_or(""); };
    const std::string product = value("ProductName");
    const std::string fileVersion = value("FileVersion");
    const std::string company = value("CompanyName");
    const std::string copyright = value("LegalCopyright");
    const std::string special = value("SpecialBuild");

    std::string first = product + " Version " + fileVersion;
    if (!special.empty()) first += "       " + special;
    const std::string second = company + " " + copyright;
    // SetLabelText shows an ampersand literally instead of taking it as a mnemonic.
    if (auto* line = dynamic_cast<wxStaticText*>(FindWindow(IDC_ABOUT_VERSION)))
        line->SetLabelText(wxString::FromUTF8(first));
    if (auto* line = dynamic_cast<wxStaticText*>(FindWindow(IDC_ABOUT_COPYRIGHT)))
        line->SetLabel(wxString::FromUTF8(second));
}

wxString AboutDialog::VersionLine() const {
    auto* line = dynamic_cast<wxStaticText*>(FindWindow(IDC_ABOUT_VERSION));
    return line ? line->GetLabelText() : wxString();
}

wxString AboutDialog::CopyrightLine() const {
    auto* line = dynamic_cast<wxStaticText*>(FindWindow(IDC_ABOUT_COPYRIGHT));
    return line ? line->GetLabelText() : wxString();
}

}  // namespace halvane
