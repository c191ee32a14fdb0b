// The document: holds no data. It exists for the document/view frame and for the
// file named on the command line.
#pragma once

#include <wx/docview.h>

namespace halvane {

class EmptyDocument : public wxDocument {
public:
    EmptyDocument() = default;

    bool OnNewDocument() override;
    bool OnOpenDocument(const wxString& file) override;

    // Sets the title shown first in the caption.
    void SetDocumentTitle(const wxString& title);

    // Save: asks for a name when the document has none and creates an empty file
    // there; an existing file is never written over.
    void SaveEmptyDocument();

protected:
    bool DoOpenDocument(const wxString& file) override;
    bool DoSaveDocument(const wxString& file) override;

private:
    void OnFileSave(wxCommandEvent& event);

    wxDECLARE_DYNAMIC_CLASS(EmptyDocument);
    wxDECLARE_EVENT_TABLE();
};

}  // namespace halvane
