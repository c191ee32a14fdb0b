// The target rows: a check box, a "..." button and the chosen file's path each.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/stattext.h>

#include <bit>

#include "res/dialogs.h"
#include "res/resource.h"
#include "wizard/view_internal.h"
#include "wizard/wizard_frame.h"
#include "wizard/wizard_view.h"

namespace halvane {

namespace {

// The row of a target control, or -1.
int TargetOf(int id) {
    for (std::size_t t = 0; t < kTargetControls.size(); ++t) {
        if (kTargetControls[t].check == id || kTargetControls[t].browse == id)
            return static_cast<int>(t);
    }
    return -1;
}

// "*.mot" that also takes FW.MOT: the file chooser compares case for case,
// the platform the settings come from does not.
wxString AnyCasePattern(const wxString& ext) {
    wxString pattern = "*.";
    for (const wxUniChar c : ext) {
        const wxString lower = wxString(c).Lower();
        const wxString upper = wxString(c).Upper();
        pattern += lower == upper ? wxString(c) : "[" + lower + upper + "]";
    }
    return pattern;
}

// The target's extension first, then every file ("*" also takes names without
// a dot, as "*.*" does where the settings come from).
wxString FileFilter(const wxString& ext) {
    return wxString::Format("%s Files(*.%s)|%s|All Files(*.*)|*", ext, ext, AnyCasePattern(ext));
}

// A path shortened to fit its field is there in full as a tool tip.
void ShowPath(wxStaticText& field, const wxString& path) {
    field.SetLabelText(path);
    if (field.GetTextExtent(path).x > field.GetClientSize().x) {
        field.SetToolTip(path);
    } else {
        field.UnsetToolTip();
    }
}

}  // namespace

using namespace view;

void WizardView::ShowTargetControls(bool show) {
    for (const TargetControls& row : kTargetControls) {
        for (int id : {row.check, row.browse, row.path}) {
            if (auto* control = form_->FindWindow(id)) control->Show(show);
        }
    }
}

void WizardView::UpdateData(bool fromControls) {
    for (std::size_t t = 0; t < kTargetControls.size(); ++t) {
        auto* path = Control<wxStaticText>(form_, kTargetControls[t].path);
        auto* box = Control<wxCheckBox>(form_, kTargetControls[t].check);
        if (fromControls) {
            if (path) settings_.displayPath[t] = path->GetLabelText().utf8_string();
            if (box) settings_.checked[t] = box->GetValue() ? 1 : 0;
        } else {
            if (path) ShowPath(*path, ShownText(settings_.displayPath[t]));
            if (box) box->SetValue(settings_.checked[t] != 0);
        }
    }
}

void WizardView::ChooseTargetFile(int target) {
    const auto t = static_cast<std::size_t>(target);
    if (target < 0 || t >= settings_.fileName.size()) return;
    const wxString ext = t < settings_.extName.size() ? ShownText(settings_.extName[t]) : "";

    // The current file preselected, in its folder.
    wxString folder;
    wxString name;
    if (!settings_.fileName[t].empty()) {
        wxFileName current(ShownText(ImagePath(settings_.fileName[t])));
        current.MakeAbsolute();
        folder = current.GetPath();
        name = current.GetFullName();
    }
    wxFileDialog dialog(Frame(), "Open", folder, name, FileFilter(ext),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    dialog.SetFilterIndex(0);
    if (dialog.ShowModal() != wxID_OK) return;

    // GTK knows the path only once its dialog has been shown; a path set
    // without showing it is kept as folder and name.
    wxString chosen = dialog.GetPath();
    if (chosen.empty() && !dialog.GetFilename().empty())
        chosen = wxFileName(dialog.GetDirectory(), dialog.GetFilename()).GetFullPath();
    const std::string path = chosen.utf8_string();
    settings_.fileName[t] = path;
    settings_.displayPath[t] = path;
    UpdateData(false);
}

void WizardView::UpdateTargetSelection(std::uint32_t bit) {
    UpdateData(true);
    const auto t = static_cast<std::size_t>(std::countr_zero(bit));
    if (t < settings_.checked.size() && settings_.checked[t] == 1) {
        settings_.selectedMask |= bit;
    } else {
        settings_.selectedMask &= ~bit;
    }
    if (settings_.selectedMask == 0) {
        start_->Disable();
    } else if (!start_->IsEnabled()) {
        start_->Enable();
    }
    start_->Update();
}

void WizardView::OnBrowseClicked(wxCommandEvent& event) {
    ChooseTargetFile(TargetOf(event.GetId()));
}
void WizardView::OnCheckClicked(wxCommandEvent& event) {
    const int t = TargetOf(event.GetId());
    if (t >= 0 && step_ == STEP_SELECT_FILES) UpdateTargetSelection(1u << t);
}

}  // namespace halvane