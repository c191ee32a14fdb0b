// The steps: connect, choose the files, download, finished, and the way back
// to the first one.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "protocol/entry.h"
#include "protocol/targets.h"
#include "res/dialogs.h"
#include "res/resource.h"
#include "serial/system_text.h"
#include "widgets/message_box.h"
#include "widgets/styled_label.h"
#include "wizard/view_internal.h"
#include "wizard/wizard_frame.h"
#include "wizard/wizard_view.h"

namespace halvane {

using namespace view;

// Undoes what a download did to the form: the target rows and package button disabled by
// StartDownload, the caption colours and the bar left by its end. step_ and the start and back
// buttons are not touched here.
void WizardView::StartAfresh() {
    // A port still open is missing from the list until it is closed.
    ClosePort();
    for (const TargetControls& row : kTargetControls) {
        for (int id : {row.check, row.browse, row.path}) {
            if (auto* control = form_->FindWindow(id)) control->Enable();
        }
    }
    if (auto* control = form_->FindWindow(IDC_PACKAGE)) control->Enable();
    for (StyledLabel* label : {headline_, notice_, message_, progressCaption_})
        label->ResetCaptionColor();
    for (StyledLabel* label : identity_) label->ResetCaptionColor();
    progressPos_ = 0;
    progressBar_->SetValue(0);
    // Cleared before the repaint below, or OnFormPaint would draw the red frame of the failed bar
    // again.
    barFailed_ = false;
    form_->Refresh();
    SetStatusText(Text(IDS_READY));
}

void WizardView::ResetToConnectStep() {
    ClearMessages();
    headline_->SetCaption(Text(IDS_HEADLINE));
    headline_->SetCaptionColor(kBlue);
    headline_->SetCaptionBold(true);
    headline_->SetCaptionHeight(16);

    notice_->SetCaption(Text(IDS_NOTICE_CONNECT));
    notice_->SetCaptionBold(true);
    notice_->SetCaptionHeight(14);
    notice_->Blink(true);

    message_->SetCaption(Text(IDS_MESSAGE_CONNECT));
    message_->SetCaptionBold(true);
    message_->SetCaptionHeight(12);

    start_->SetLabel(WithMnemonic(Text(IDS_START)));
    // Provisional: ShowPortListState below disables it again when no port is listed.
    start_->Enable();
    start_->Update();
    back_->Disable();
    back_->Update();
    portList_->Enable();
    portList_->Update();

    ShowTargetControls(false);
    // Has to come before the list is looked at. The refresh that may follow selects the first
    // port, so it is done only when the list is empty or lacks the chosen port; otherwise the
    // user's selection stays.
    ClosePort();
    // A list refreshed while our port was open left it out, as a port in use.
    if (portList_->GetCount() == 0 || !ListsPort(portName_)) RefreshPortList();
    ShowChoices();
    // With the hint cleared, ShowPortListState leaves the connect message set above as it is when
    // ports are listed, and replaces it only when there are none.
    noPortHint_ = false;
    ShowPortListState();
    // Nothing of the file step stays in the status bar.
    SetStatusText(Text(IDS_READY));
    FitForm();
    FocusStart();
    // Set last: on the way back from the file step, RefreshPortList still sees the old step and
    // leaves the port list's state to the call above.
    step_ = STEP_CONNECT;
}

void WizardView::FocusStart() {
    if (start_->IsEnabled()) {
        start_->SetFocus();
        return;
    }
    // Nothing to start yet: the first target that can be ticked.
    for (const TargetControls& row : kTargetControls) {
        auto* box = Control<wxCheckBox>(form_, row.check);
        // Hidden or disabled boxes are passed over; if no box qualifies, the focus stays where it
        // was.
        if (box && box->IsShown() && box->IsEnabled()) {
            box->SetFocus();
            return;
        }
    }
}

// Prepares the form for the file choice but leaves step_ alone; OnIdentified sets it after this
// returns.
void WizardView::SetUpSelectFiles() {
    start_->SetLabel(WithMnemonic(Text(IDS_DOWNLOAD)));
    start_->Enable(package_ || settings_.selectedMask != 0);
    back_->Enable();
    EnableTargetRows();
    portList_->Disable();
    portList_->Update();
    ShowTargetControls(true);
    message_->SetCaption(Text(IDS_MESSAGE_SELECT));
    notice_->SetCaption(Text(IDS_NOTICE_SELECT));
    notice_->Blink(false);
    notice_->SetCaptionColor(kBlack);
    // Done before ShowChoices, so that the rows start from the configured file names.
    for (TargetSettings& target : settings_.targets) target.displayPath = target.fileName;
    ShowChoices();
    // Only the marking matters here. OnStart calls this again and uses the returned index to
    // refuse a file.
    MarkTargetRows();
    FitForm();
    FocusStart();
}

bool WizardView::Confirm() {
    // Under the question: which instrument, and what goes into which target.
    wxString text = Text(IDS_CONFIRM_TEXT) + "\n\n";
    // While a connection is still being made the identity is not asked for, and the question names
    // the port alone.
    const std::optional<InstrumentInfo> info =
        engine_ && !connecting_ ? engine_->Identity() : std::nullopt;
    if (info) {
        text += "Instrument: " + ShownText(info->model) + ", serial number " +
                ShownText(info->serialNumber) + " on " + portName_;
    } else {
        text += "Port: " + portName_;
    }
    // What goes in: the package's images by their names in it, or the files.
    std::array<std::optional<wxString>, kTargetCount> files{};
    if (package_) {
        text += "\n" + wxString::FromUTF8(ShownSystemText(PackageLine(package_->package)));
        for (const PackageImage& image : package_->package.images)
            files[static_cast<std::size_t>(image.target)] =
                wxString::FromUTF8(ShownSystemText(image.file));
    } else {
        for (std::size_t t = 0; t < files.size(); ++t) {
            if (settings_.loaded && settings_.targets[t].checked == 1)
                files[t] = ShownText(settings_.targets[t].fileName);
        }
    }
    // A target without an entry in files gets no line. The same index serves files,
    // kTargetControls and settings_.targets, so all three must keep one target order.
    for (std::size_t t = 0; t < kTargetControls.size(); ++t) {
        if (!files[t]) continue;
        const auto* box = Control<wxCheckBox>(form_, kTargetControls[t].check);
        const wxString name = box ? box->GetLabelText() : wxString(Target(int(t)).label);
        text += "\n" + name + ": " + *files[t];
    }
    const wxString caption = Text(IDS_CONFIRM_CAPTION);
    // Cancelling or closing the box counts as no.
    return wxMessageBox(text, caption, wxOK | wxCANCEL, form_) == wxOK;
}

// What the start button does depends on step_. Besides a click, Enter or a double click in the
// port list leads here, and so does the click OnIdentified posts to go straight on into the
// download.
void WizardView::OnStart() {
    switch (step_) {
        case STEP_CONNECT:
            // When manualDownload is 0 the download can follow the identification by itself, so
            // queryMode 1 puts the question before connecting. Any other manualDownload value puts
            // it just before the download instead, so one run does not ask twice.
            if (settings_.manualDownload == 0 && settings_.queryMode == 1 && !Confirm()) return;
            // Once identified, OnIdentified goes on to the file choice.
            if (!IsConnecting()) IdentifyInstrument();
            return;
        case STEP_SELECT_FILES:
            // A bench that takes signed packages only takes no loose files.
            if (!package_) {
                // The trust settings are read again at each push, and a value returned is the
                // refusal to show. A loaded package skips this check.
                if (const auto refused = LooseImagesRefused(LoadPackageTrust(settings_.iniPath))) {
                    ShowMessageBox(form_, wxString::FromUTF8(*refused));
                    if (auto* button = form_->FindWindow(IDC_PACKAGE)) button->SetFocus();
                    return;
                }
            }
            // A file that cannot be used is refused before the question.
            ReadChoices();
            // Target 0 is a valid answer, so only a negative result means that no file is refused.
            // For the index returned, fileProblems_ must hold a reason, as it is dereferenced
            // below.
            if (const int t = MarkTargetRows(); t >= 0) {
                const auto row = static_cast<std::size_t>(t);
                ShowMessageBox(
                    form_, ShownText("[" + std::string(TargetName(t)) +
                                     "]\n  The mot file cannot be used !!\n  (" +
                                     settings_.targets[row].fileName + ": " + *fileProblems_[row] +
                                     ")\n\nNothing has been sent to the instrument."));
                if (auto* browse = form_->FindWindow(kTargetControls[row].browse))
                    browse->SetFocus();
                return;
            }
            if (settings_.manualDownload != 0 && !Confirm()) return;
            // A result of 0, from a missing engine or a failed image check, keeps the file step so
            // the user can choose again. A thread that did not start still gives 1: FinishDownload
            // is then queued, runs after step_ has changed here, and shows the failure because it
            // finds STEP_DOWNLOADING.
            if (StartDownload() == 1) step_ = STEP_DOWNLOADING;
            return;
        case STEP_FINISHED:
            // The port is released before the frame is asked to close.
            ClosePort();
            if (WizardFrame* frame = Frame()) frame->Close();
            return;
        case STEP_DOWNLOADING:
            return;
    }
}

void WizardView::OnBack() {
    // Once a download has begun or finished there is no way back from here.
    if (step_ != STEP_SELECT_FILES) return;
    ResetToConnectStep();
}

void WizardView::OnStartClicked(wxCommandEvent&) {
    OnStart();
}
void WizardView::OnBackClicked(wxCommandEvent&) {
    OnBack();
}

}  // namespace halvane
