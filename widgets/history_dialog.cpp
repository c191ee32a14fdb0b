#include "widgets/history_dialog.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "history/history.h"
#include "history/history_text.h"
#include "protocol/protocol.h"
#include "res/string_table.h"

namespace halvane {
namespace {

wxString Text(int id) {
    return wxString::FromUTF8(LoadStringResource(id));
}

}  // namespace

HistoryDialog::HistoryDialog(wxWindow* parent, const std::string& path)
    : wxDialog(parent, wxID_ANY, Text(IDS_HISTORY_TITLE), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    const HistoryRead read = ReadHistory(path.empty() ? HistoryFilePath() : path);
    const auto& records = read.contents.records;

    // Paths are the user's own: shown as they are, only made printable.
    path_ = new wxStaticText(this, wxID_ANY,
                             wxString::FromUTF8(FormatText(LoadStringResource(IDS_HISTORY_FILE),
                                                           InstrumentText(read.path))),
                             wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
    std::string note;
    if (read.failure) {
        note = *read.failure;
    } else if (records.empty()) {
        note = LoadStringResource(IDS_HISTORY_EMPTY);
    }
    if (const std::string skipped = HistorySkippedNote(read.contents.skipped); !skipped.empty())
        note += (note.empty() ? "" : " ") + skipped;
    note_ = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(InstrumentText(note)));

    list_ = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(900, 320),
                           wxLC_REPORT | wxLC_SINGLE_SEL);
    for (int c = 0; c < HISTORY_COLUMN_COUNT; ++c)
        list_->AppendColumn(wxString::FromUTF8(HistoryColumnTitle(c)));
    long row = 0;
    for (auto r = records.rbegin(); r != records.rend(); ++r, ++row) {
        const auto cells = HistoryRow(*r);
        list_->InsertItem(row, wxString::FromUTF8(cells[0]));
        for (int c = 1; c < HISTORY_COLUMN_COUNT; ++c)
            list_->SetItem(row, c, wxString::FromUTF8(cells[static_cast<std::size_t>(c)]));
    }
    for (int c = 0; c < HISTORY_COLUMN_COUNT; ++c)
        list_->SetColumnWidth(c, records.empty() ? wxLIST_AUTOSIZE_USEHEADER : wxLIST_AUTOSIZE);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(path_, 0, wxEXPAND | wxALL, 8);
    sizer->Add(note_, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    sizer->Add(list_, 1, wxEXPAND | wxALL, 8);
    sizer->Add(CreateButtonSizer(wxCLOSE), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    SetSizerAndFit(sizer);
    SetEscapeId(wxID_CLOSE);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CLOSE); }, wxID_CLOSE);
    CentreOnParent();
}

wxString HistoryDialog::PathLine() const {
    return path_->GetLabelText();
}

wxString HistoryDialog::NoteLine() const {
    return note_->GetLabelText();
}

}  // namespace halvane
