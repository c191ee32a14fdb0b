// The release package: loaded from the command line or the package button,
// shown in the target rows, which it then fills and locks.
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/stattext.h>

#include "res/resource.h"
#include "serial/system_text.h"
#include "widgets/message_box.h"
#include "wizard/view_internal.h"
#include "wizard/wizard_frame.h"
#include "wizard/wizard_view.h"

namespace halvane {

using namespace view;

namespace {

// A name and version of any length stay on one line the form can hold.
constexpr std::size_t kPackageLineLimit = 160;

}  // namespace

bool WizardView::OpenPackage(const std::string& path) {
    // recordPending_ outlasts the downloading step: OnDownloadEnd already moves on to finished,
    // and FinishDownload clears the flag only after joining the engine.
    if (IsDownloading() || recordPending_) return false;
    UpgradeRequest request;
    PackageImagesLoad load = LoadPackageImages(path, settings_, request);
    // The load filled only locals, so a refused package leaves the one loaded before, and its
    // request, in place.
    if (!load.images) {
        ShowMessageBox(form_, wxString::FromUTF8(load.refusal));
        return false;
    }
    package_ = std::move(load.images);
    // Changes together with package_: StartDownload hands this request's files, mask and fit rule
    // to the engine whenever package_ is set.
    packageRequest_ = std::move(request);
    ShowPackage();
    // An unsigned package is taken with a notice.
    wxString notices;
    for (const std::string& notice : load.notices)
        notices += (notices.empty() ? "" : " ") + wxString::FromUTF8(notice);
    if (!notices.empty()) SetStatusText(notices);
    return true;
}

void WizardView::UnloadPackage() {
    if (IsDownloading() || recordPending_) return;
    package_.reset();
    packageRequest_ = UpgradeRequest();
    ShowPackage();
}

void WizardView::ChoosePackage() {
    if (package_) {
        UnloadPackage();
        return;
    }
    wxFileDialog dialog(Frame(), "Choose a release package", wxString(), wxString(),
                        FileFilter("hvpkg"), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    dialog.SetFilterIndex(0);
    if (dialog.ShowModal() != wxID_OK) return;
    OpenPackage(ChosenPath(dialog).utf8_string());
}

void WizardView::ShowPackage() {
    // Without a form the package is still kept; only showing it is skipped.
    if (!form_) return;
    if (auto* button = Control<wxButton>(form_, IDC_PACKAGE)) {
        // A copy, so the letter picked here is not added to mnemonicsTaken_ and stays free for the
        // next relabelling. With "p" free, "Package" gets its mnemonic on the P.
        wxString taken = mnemonicsTaken_;
        button->SetLabel(WithMnemonic(
            package_ ? wxString("Unload package") : wxString::FromUTF8("Package\u2026"), taken));
    }
    if (auto* line = Control<wxStaticText>(form_, IDC_PACKAGE_INFO)) {
        line->SetLabelText(package_ ? wxString::FromUTF8(ShownSystemText(
                                          PackageLine(package_->package), kPackageLineLimit))
                                    : wxString());
    }
    ShowChoices();
    // In the other steps the start button has another meaning, so its state is left alone. A
    // package loaded before connecting gets the same treatment later from SetUpSelectFiles.
    if (step_ == STEP_SELECT_FILES) {
        EnableTargetRows();
        start_->Enable(package_ || settings_.selectedMask != 0);
        MarkTargetRows();
    }
    FitForm();
}

void WizardView::OnPackageClicked(wxCommandEvent&) {
    if (step_ == STEP_SELECT_FILES) ChoosePackage();
}

}  // namespace halvane
