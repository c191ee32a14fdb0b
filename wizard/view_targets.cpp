// The target rows: a check box, a "..." button and the chosen file's path each.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/stattext.h>

#include <bit>
#include <filesystem>

#include "protocol/download_target.h"
#include "protocol/image_check.h"
#include "protocol/image_file.h"
#include "res/dialogs.h"
#include "res/resource.h"
#include "serial/system_text.h"
#include "widgets/styled_label.h"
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

// A path shortened to fit its field is there in full as a tool tip.
void ShowPath(wxStaticText& field, const wxString& path) {
    field.SetLabelText(path);
    if (field.GetTextExtent(path).x > field.GetClientSize().x) {
        field.SetToolTip(path);
    } else {
        field.UnsetToolTip();
    }
}

// Images up to this size are read whole when chosen (a few milliseconds);
// a larger one is only opened then, and read whole before the download.
constexpr long long kWholeCheckWhenChosen = 8LL << 20;

// Why an image cannot be used, naming the file (and the line), or nothing.
std::optional<std::string> ImageProblemOf(const std::string& fileName) {
    if (fileName.empty()) return "No file is chosen.";
    ImageFile file(ImagePath(fileName));
    if (!file.IsOpen()) return fileName + ": " + file.Error();
    if (file.Length() > kWholeCheckWhenChosen) return std::nullopt;
    const std::optional<ImageProblem> problem = CheckImage(file);
    if (!problem) return std::nullopt;
    std::string where = fileName;
    if (problem->line > 0) where += ", line " + std::to_string(problem->line);
    return where + ": " + problem->reason;
}

// The size and time of last change of a file, or nothing when it cannot be had.
std::string FileStamp(const std::string& fileName) {
    std::error_code error;
    const std::filesystem::path path(ImagePath(fileName));
    const auto size = std::filesystem::file_size(path, error);
    if (error) return {};
    const auto changed = std::filesystem::last_write_time(path, error);
    if (error) return {};
    return std::to_string(size) + "/" + std::to_string(changed.time_since_epoch().count());
}

}  // namespace

// "*" also takes names without a dot, as "*.*" does where the settings come from.
wxString view::FileFilter(const wxString& ext) {
    return wxString::Format("%s Files(*.%s)|%s|All Files(*.*)|*", ext, ext, AnyCasePattern(ext));
}

wxString view::ChosenPath(const wxFileDialog& dialog) {
    // GTK knows the path only once its dialog has been shown; a path set
    // without showing it is kept as folder and name.
    wxString chosen = dialog.GetPath();
    if (chosen.empty() && !dialog.GetFilename().empty())
        chosen = wxFileName(dialog.GetDirectory(), dialog.GetFilename()).GetFullPath();
    return chosen;
}

using namespace view;

std::optional<std::string> WizardView::CheckedImageProblem(const std::string& fileName) {
    const std::string stamp = FileStamp(fileName);
    if (!stamp.empty()) {
        if (const auto known = imageChecks_.find(fileName);
            known != imageChecks_.end() && known->second.stamp == stamp) {
            return known->second.problem;
        }
    }
    std::optional<std::string> problem = ImageProblemOf(fileName);
    if (!stamp.empty()) imageChecks_[fileName] = {stamp, problem};
    return problem;
}

int WizardView::MarkTargetRows() {
    int firstAtFault = -1;
    for (std::size_t t = 0; t < kTargetControls.size(); ++t) {
        std::optional<std::string>& problem = fileProblems_[t];
        // A package's images were checked as it was loaded.
        const bool offered = settings_.loaded && settings_.targets[t].Offered() && !package_;
        const bool checked = settings_.targets[t].checked == 1;
        problem.reset();
        if (offered && checked) problem = CheckedImageProblem(settings_.targets[t].fileName);
        if (problem && checked && firstAtFault < 0) firstAtFault = static_cast<int>(t);

        auto* path = Control<wxStaticText>(form_, kTargetControls[t].path);
        if (!path) continue;
        if (problem) {
            path->SetForegroundColour(ReadableShade(kRed, path->GetBackgroundColour()));
            path->SetToolTip(ShownText(*problem));
        } else {
            path->SetForegroundColour(wxNullColour);
            ShowPath(*path, path->GetLabelText());
        }
        path->Refresh();
    }
    if (firstAtFault >= 0) {
        const auto t = static_cast<std::size_t>(firstAtFault);
        const auto* box = Control<wxCheckBox>(form_, kTargetControls[t].check);
        notice_->SetCaption((box ? box->GetLabelText() : wxString()) +
                            ": the file cannot be used.");
        notice_->SetCaptionColor(kRed);
        SetStatusText(ShownText(*fileProblems_[t]));
    } else {
        notice_->SetCaption(Text(IDS_NOTICE_SELECT));
        notice_->SetCaptionColor(kBlack);
        SetStatusText(Text(IDS_READY));
    }
    return firstAtFault;
}

void WizardView::ShowTargetControls(bool show) {
    for (const TargetControls& row : kTargetControls) {
        for (int id : {row.check, row.browse, row.path}) {
            if (auto* control = form_->FindWindow(id)) control->Show(show);
        }
    }
    for (int id : {IDC_PACKAGE, IDC_PACKAGE_INFO}) {
        if (auto* control = form_->FindWindow(id)) control->Show(show);
    }
}

void WizardView::ShowChoices() {
    // A package's rows: its images, by their names in the package.
    std::array<std::optional<std::string>, kTargetCount> packaged{};
    if (package_) {
        for (const PackageImage& image : package_->package.images)
            packaged[static_cast<std::size_t>(image.target)] = ShownSystemText(image.file);
    }
    for (std::size_t t = 0; t < kTargetControls.size(); ++t) {
        const bool checked = package_ ? packaged[t].has_value() : settings_.targets[t].checked != 0;
        const wxString shown = package_ ? wxString::FromUTF8(packaged[t].value_or(""))
                                        : ShownText(settings_.targets[t].displayPath);
        if (auto* path = Control<wxStaticText>(form_, kTargetControls[t].path))
            ShowPath(*path, shown);
        if (auto* box = Control<wxCheckBox>(form_, kTargetControls[t].check))
            box->SetValue(checked);
    }
}

void WizardView::EnableTargetRows() {
    for (std::size_t t = 0; t < kTargetControls.size(); ++t) {
        const bool changeable = !package_ && settings_.targets[t].Offered();
        for (int id :
             {kTargetControls[t].browse, kTargetControls[t].check, kTargetControls[t].path}) {
            if (auto* control = form_->FindWindow(id)) control->Enable(changeable);
        }
    }
}

void WizardView::ReadChoices() {
    // The rows of a package are not the settings' choices.
    if (package_) return;
    for (std::size_t t = 0; t < kTargetControls.size(); ++t) {
        if (auto* path = Control<wxStaticText>(form_, kTargetControls[t].path))
            settings_.targets[t].displayPath = path->GetLabelText().utf8_string();
        if (auto* box = Control<wxCheckBox>(form_, kTargetControls[t].check))
            settings_.targets[t].checked = box->GetValue() ? 1 : 0;
    }
}

void WizardView::ChooseTargetFile(int target) {
    const auto t = static_cast<std::size_t>(target);
    if (target < 0 || t >= settings_.targets.size()) return;
    const wxString ext = ShownText(settings_.targets[t].extName);

    // The current file preselected, in its folder.
    wxString folder;
    wxString name;
    if (!settings_.targets[t].fileName.empty()) {
        wxFileName current(ShownText(ImagePath(settings_.targets[t].fileName)));
        current.MakeAbsolute();
        folder = current.GetPath();
        name = current.GetFullName();
    }
    wxFileDialog dialog(Frame(), BrowseTitle(target), folder, name, FileFilter(ext),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    dialog.SetFilterIndex(0);
    if (dialog.ShowModal() != wxID_OK) return;

    const std::string path = ChosenPath(dialog).utf8_string();
    settings_.targets[t].fileName = path;
    settings_.targets[t].displayPath = path;
    ShowChoices();
    MarkTargetRows();
    FitForm();
    // Enter then downloads; with nothing to download, the row's box is next.
    if (start_->IsEnabled()) {
        start_->SetFocus();
    } else if (auto* box = form_->FindWindow(kTargetControls[t].check)) {
        box->SetFocus();
    }
}

void WizardView::UpdateTargetSelection(std::uint32_t bit) {
    ReadChoices();
    const auto t = static_cast<std::size_t>(std::countr_zero(bit));
    if (t < settings_.targets.size() && settings_.targets[t].checked == 1) {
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
    // Only a checked row's file decides what the notice line says.
    MarkTargetRows();
    FitForm();
}

void WizardView::OnBrowseClicked(wxCommandEvent& event) {
    ChooseTargetFile(TargetOf(event.GetId()));
}
void WizardView::OnCheckClicked(wxCommandEvent& event) {
    const int t = TargetOf(event.GetId());
    if (t >= 0 && step_ == STEP_SELECT_FILES) UpdateTargetSelection(1u << t);
}

}  // namespace halvane