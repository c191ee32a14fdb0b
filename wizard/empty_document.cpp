/*
 * Answers the document framework's New, Open and Save for a document without content. New and Open
 * let wxDocument do its part and then set the title, which SetDocumentTitle passes on to the
 * views. Save only makes sure that a file of the chosen name exists, through DoSaveDocument, and
 * then gives the document that name.
 */
#include "wizard/empty_document.h"

#include <wx/filedlg.h>
#include <wx/filename.h>

#include <filesystem>
#include <fstream>

#include "res/resource.h"
#include "res/string_table.h"
#include "widgets/message_box.h"
#include "wizard/wizard_app.h"
#include "wizard/wizard_view.h"

namespace halvane {

wxIMPLEMENT_DYNAMIC_CLASS(EmptyDocument, wxDocument);

wxBEGIN_EVENT_TABLE(EmptyDocument, wxDocument)
    EVT_MENU(WxId(ID_FILE_SAVE), EmptyDocument::OnFileSave) wxEND_EVENT_TABLE()

        bool EmptyDocument::OnNewDocument() {
    // The base gives a new document a default name and title, so the title has to be set after it.
    if (!wxDocument::OnNewDocument()) return false;
    SetDocumentTitle("Bootloader Updgrade");
    return true;
}

bool EmptyDocument::OnOpenDocument(const wxString& file) {
    if (!wxFileName::FileExists(file)) {
        wxString text = wxString::FromUTF8(LoadStringResource(IDS_FILE_NOT_FOUND));
        text.Replace("%1", file);
        ShowMessageBox(nullptr, text);
        return false;
    }
    if (!wxDocument::OnOpenDocument(file)) return false;
    SetDocumentTitle(wxFileName(file).GetFullName());
    return true;
}

bool EmptyDocument::DoOpenDocument(const wxString& file) {
    // Opened for reading and closed again: the document has nothing to read.
    std::ifstream in(file.utf8_string(), std::ios::binary);
    // OnOpenDocument has already turned away missing files, so through it this is a file that
    // exists but cannot be read.
    if (!in) {
        wxString text = wxString::FromUTF8(LoadStringResource(IDS_FILE_NOT_FOUND));
        text.Replace("%1", file);
        ShowMessageBox(nullptr, text);
        return false;
    }
    return true;
}

bool EmptyDocument::DoSaveDocument(const wxString& file) {
    // The document is empty; writing it over a file (the settings file, say)
    // would only destroy that file.
    const std::filesystem::path path(file.utf8_string());
    std::error_code error;
    if (std::filesystem::exists(path, error)) return true;
    std::ofstream out(path, std::ios::binary);
    return static_cast<bool>(out);
}

void EmptyDocument::SetDocumentTitle(const wxString& title) {
    SetTitle(title);
    // wxDocument's SetTitle tells no view, so each is told here.
    for (wxView* view : GetViewsVector()) view->OnChangeFilename();
}

void EmptyDocument::SaveEmptyDocument() {
    // A name alone does not prove a file: a new document carries a default one while
    // GetDocumentSaved is still false.
    if (GetDocumentSaved() && !GetFilename().empty()) return;
    // No overwrite prompt is asked for, as DoSaveDocument leaves an existing file as it is.
    wxFileDialog dialog(GetDocumentWindow(), "Save As", wxString(), GetTitle(), "All Files (*.*)|*",
                        wxFD_SAVE);
    if (dialog.ShowModal() != wxID_OK) return;
    const wxString path = dialog.GetPath();
    if (path.empty()) return;
    if (!DoSaveDocument(path)) {
        ShowMessageBox(GetDocumentWindow(), wxString::Format("%s could not be written.", path));
        return;
    }
    // The false keeps the views from being told yet; SetDocumentTitle does that once the new title
    // is set.
    SetFilename(path, false);
    SetDocumentSaved(true);
    SetDocumentTitle(wxFileName(path).GetFullName());
    if (auto* manager = GetDocumentManager()) manager->AddFileToHistory(path);
}

void EmptyDocument::OnFileSave(wxCommandEvent&) {
    // Resetting or re-opening would close the port under a running download or
    // connection.
    if (auto* view = dynamic_cast<WizardView*>(GetFirstView()); view && view->IsBusy()) return;
    SaveEmptyDocument();
}

}  // namespace halvane
