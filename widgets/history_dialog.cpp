/*
 * Fills a window with upgrade records, taken from a shared database on a second thread or from a
 * file on the window's own. The constructor chooses the source, and ShowDatabase falls back to
 * ShowFile when the read fails. Both end in ShowRecords, which fills the cells after columns_, so
 * SetColumns has to come first; FitColumns and ShowDetail then size the list and show a message
 * under it. The second thread touches no control: its result goes through CallAfter to the
 * window's thread.
 */
#include "widgets/history_dialog.h"

#include <wx/button.h>
#include <wx/control.h>
#include <wx/datetime.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/listctrl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "history/history.h"
#include "history/history_db_read.h"
#include "protocol/text.h"
#include "res/string_table.h"
#include "widgets/scroll_bars.h"
#include "widgets/styled_label.h"

namespace halvane {
namespace {

wxString Text(int id) {
    return wxString::FromUTF8(LoadStringResource(id));
}

wxString ColumnTitle(HistoryColumn column) {
    return column == HISTORY_TIME ? Text(IDS_HISTORY_LOCAL_TIME)
                                  : wxString::FromUTF8(HistoryColumnTitle(column));
}

wxString ResultText(int result) {
    return result == 0 ? Text(IDS_HISTORY_PASSED)
                       : wxString::FromUTF8(FormatText(LoadStringResource(IDS_HISTORY_FAILED),
                                                       std::to_string(result)));
}

// Where the list's titles are a window of their own (GTK), they are drawn as a
// sideways scroll begins, before the rows have moved: they are drawn again once
// the rows have, so that each title stays over its column however the list was
// scrolled (scroll bar, wheel, keys).
void KeepTitlesOverColumns(wxListCtrl& list) {
    // drawnAt lives in the handler between idle events, hence mutable. Without the comparison each
    // Refresh could bring on another idle event, and the titles would be redrawn without end.
    list.Bind(wxEVT_IDLE, [&list, drawnAt = 0](wxIdleEvent& event) mutable {
        event.Skip();
        const int at = list.GetScrollPos(wxHORIZONTAL);
        if (at == drawnAt) return;
        drawnAt = at;
        for (wxWindow* part : list.GetChildren()) part->Refresh();
    });
}

}  // namespace

wxString LocalHistoryTime(const std::string& time) {
    int y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char t = 0;
    // All seven fields must be read; whatever follows the seconds, such as ".000Z", is ignored.
    // Hours and minutes are checked here because chrono would carry 25:00 over into the next day.
    // A 60th second passes, for leap seconds: 23:59:60 becomes 00:00:00 of the next day.
    if (std::sscanf(time.c_str(), "%4d-%2u-%2u%c%2u:%2u:%2u", &y, &mo, &d, &t, &h, &mi, &s) != 7 ||
        t != 'T' || h > 23 || mi > 59 || s > 60) {
        return wxString::FromUTF8(InstrumentText(time));
    }
    using namespace std::chrono;
    const year_month_day day{year{y} / month{mo} / std::chrono::day{d}};
    // Turns away dates the calendar lacks, such as 2026-02-30.
    if (!day.ok()) return wxString::FromUTF8(InstrumentText(time));
    // The fields are taken as UTC; Format then writes the moment in the local time zone, where it
    // may fall on another date.
    const sys_seconds at = sys_days{day} + hours{h} + minutes{mi} + seconds{s};
    return wxDateTime(static_cast<time_t>(at.time_since_epoch().count()))
        .Format("%Y-%m-%d %H:%M:%S");
}

wxString ShortenMiddle(wxWindow& window, const wxString& text, int width) {
    wxClientDC dc(&window);
    dc.SetFont(window.GetFont());
    if (dc.GetTextExtent(text).x <= width) return text;
    return wxControl::Ellipsize(text, dc, wxELLIPSIZE_MIDDLE, width);
}

std::vector<HistoryColumn> HistoryDialogColumns(bool withBench) {
    std::vector<HistoryColumn> columns(kHistoryDialogColumns.begin(), kHistoryDialogColumns.end());
    // Which bench, next to when.
    if (withBench) {
        // Relies on HISTORY_TIME being in kHistoryDialogColumns: for a missing column find would
        // return end(), which has no next place. The order becomes result, time, host, serial and
        // so on.
        columns.insert(std::find(columns.begin(), columns.end(), HISTORY_TIME) + 1, HISTORY_HOST);
    }
    return columns;
}

HistoryDialog::HistoryDialog(wxWindow* parent, const std::string& path,
                             const HistoryDatabase& database)
    : wxDialog(parent, wxID_ANY, Text(IDS_HISTORY_TITLE), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      filePath_(path.empty() ? HistoryFilePath() : path),
      database_(database) {
    path_ = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                             wxST_NO_AUTORESIZE);
    note_ = new wxStaticText(this, wxID_ANY, wxString());
    list_ = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxLC_REPORT | wxLC_SINGLE_SEL);
    KeepTitlesOverColumns(*list_);
    // Columns beyond the window's edge: the bar says that there are more.
    KeepScrollBarsShown(*list_);

    detail_ = new wxStaticText(this, wxID_ANY, wxString());
    list_->Bind(wxEVT_LIST_ITEM_SELECTED,
                [this](wxListEvent& event) { ShowDetail(event.GetIndex()); });

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(path_, 0, wxEXPAND | wxALL, 8);
    sizer->Add(note_, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    sizer->Add(list_, 1, wxEXPAND | wxALL, 8);
    sizer->Add(detail_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    sizer->Add(CreateButtonSizer(wxCLOSE), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    SetSizer(sizer);

    if (database_.IsUsable()) {
        path_->SetLabelText(wxString::FromUTF8(FormatText(LoadStringResource(IDS_HISTORY_DATABASE),
                                                          InstrumentText(database_.server))));
        SetColumns(true);
        ShowRecords({}, "Reading the history database...");
        // The records come back to this window's thread; the destructor waits
        // for the read, so the dialog is still there to take them.
        reader_ = std::thread([this] {
            // database_ is not changed after the constructor's initialisers, so both threads may
            // read it without a lock.
            HistoryDatabaseRead read = ReadHistoryDatabase(database_);
            CallAfter([this, read = std::move(read)] { ShowDatabase(read); });
        });
    } else {
        ShowFile(filePath_, database_.problem.value_or(""));
    }
    SetEscapeId(wxID_CLOSE);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CLOSE); }, wxID_CLOSE);
    CentreOnParent();
}

HistoryDialog::~HistoryDialog() {
    // Destroying a thread that is still joinable would end the program. With the file as source no
    // thread was started, hence the test.
    if (reader_.joinable()) reader_.join();
}

void HistoryDialog::ShowDatabase(const HistoryDatabaseRead& read) {
    loaded_ = true;
    if (read.failure) {
        // This computer's own records are better than none.
        ShowFile(filePath_, *read.failure + " The upgrades of this computer are shown instead.");
        return;
    }
    ShowRecords(read.records,
                read.records.empty() ? LoadStringResource(IDS_HISTORY_EMPTY) : std::string());
}

void HistoryDialog::ShowFile(const std::string& path, std::string note) {
    loaded_ = true;
    const HistoryRead read = ReadHistory(path);
    // Paths are the user's own: shown as they are, only made printable.
    path_->SetLabelText(wxString::FromUTF8(
        FormatText(LoadStringResource(IDS_HISTORY_FILE), InstrumentText(read.path))));
    // Strings the note's parts together with one space between them: "A." and "B." give "A. B.".
    // An empty part adds nothing, not even the space.
    const auto add = [&note](const std::string& more) {
        if (!more.empty()) note += (note.empty() ? "" : " ") + more;
    };
    if (read.failure) {
        add(*read.failure);
    } else if (read.contents.records.empty()) {
        add(LoadStringResource(IDS_HISTORY_EMPTY));
    }
    add(HistorySkippedNote(read.contents.skipped));
    SetColumns(false);
    ShowRecords(read.contents.records, note);
}

void HistoryDialog::SetColumns(bool withBench) {
    const std::vector<HistoryColumn> columns = HistoryDialogColumns(withBench);
    // ClearAll takes the rows away with the columns, so unchanged columns are left alone and a
    // change must be followed by ShowRecords.
    if (columns == columns_) return;
    columns_ = columns;
    list_->ClearAll();
    for (const HistoryColumn column : columns_) list_->AppendColumn(ColumnTitle(column));
}

void HistoryDialog::ShowRecords(const std::vector<HistoryRecord>& records, std::string note) {
    noteText_ = wxString::FromUTF8(InstrumentText(note));
    list_->DeleteAllItems();
    // Emptied and filled in step with the rows, because ShowDetail looks a message up by its row
    // number.
    messages_.clear();
    // A long device path gives way to the columns after it.
    const int portWidth = list_->GetCharWidth() * 36;
    const wxColour failed = ReadableShade(kRed, wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
    long row = 0;
    // Walks from the last record to the first, so of three records the third gets row 0 and the
    // first row 2.
    for (auto r = records.rbegin(); r != records.rend(); ++r, ++row) {
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            wxString cell;
            switch (columns_[c]) {
                case HISTORY_RESULT:
                    cell = ResultText(r->result);
                    break;
                case HISTORY_TIME:
                    cell = LocalHistoryTime(r->time);
                    break;
                case HISTORY_PORT:
                    cell = ShortenMiddle(*list_, wxString::FromUTF8(HistoryCell(*r, HISTORY_PORT)),
                                         portWidth);
                    break;
                default:
                    cell = wxString::FromUTF8(HistoryCell(*r, columns_[c]));
                    break;
            }
            if (c == 0) {
                // Inserting the first cell creates the row; SetItem can only fill cells of a row
                // that exists.
                list_->InsertItem(row, cell);
            } else {
                list_->SetItem(row, static_cast<int>(c), cell);
            }
        }
        if (r->result != 0) list_->SetItemTextColour(row, failed);
        messages_.push_back(InstrumentText(r->message));
    }
    FitColumns(!records.empty());
    // The newest record's message is in full below from the start.
    if (!records.empty()) list_->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    // Called directly as well as through the selection event: with no records nothing is selected,
    // and -1 clears the message left from before.
    ShowDetail(records.empty() ? -1 : 0);
}

void HistoryDialog::ShowDetail(long row) {
    const bool known = row >= 0 && static_cast<std::size_t>(row) < messages_.size();
    detail_->SetLabelText(known ? wxString::FromUTF8(messages_[static_cast<std::size_t>(row)])
                                : wxString());
    // Wrap writes line breaks into the label, so the whole text is set afresh before it. The width
    // is the list's least width from FitColumns, or 60 average characters if that is more.
    detail_->Wrap(std::max(list_->GetMinSize().x, list_->GetCharWidth() * 60));
    GetSizer()->SetSizeHints(this);
    Layout();
}

wxString HistoryDialog::DetailLine() const {
    // Undoes the escaping of ampersands done by SetLabelText, but keeps the line breaks that Wrap
    // put in.
    return detail_->GetLabelText();
}

void HistoryDialog::FitColumns(bool any) {
    // Each column as wide as its widest cell, and never narrower than its title.
    int total = 0;
    for (int c = 0; c < list_->GetColumnCount(); ++c) {
        int width = 0;
        if (any) {
            list_->SetColumnWidth(c, wxLIST_AUTOSIZE);
            width = list_->GetColumnWidth(c);
        }
        list_->SetColumnWidth(c, wxLIST_AUTOSIZE_USEHEADER);
        width = std::max(width, list_->GetColumnWidth(c));
        // The message is in full under the list: its column need not widen the window.
        if (columns_[static_cast<std::size_t>(c)] == HISTORY_MESSAGE)
            width = std::min(width, list_->GetCharWidth() * 40);
        // With cells of 120 pixels and a title of 90 the column gets 120; a message of 900 pixels
        // is held to 320 where a character is 8 wide.
        list_->SetColumnWidth(c, width);
        total += width;
    }
    // Room for every column where the screen has it.
    const wxRect screen = wxDisplay(GetParent() ? GetParent() : this).GetClientArea();
    // The vertical scroll bar takes its width from the columns; without this allowance it could
    // bring on a sideways one.
    const int margins = list_->GetCharWidth() * 4 + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X);
    // Columns of 1500 pixels with margins of 49 get 1549 on a screen 1920 wide, but 1229, nine
    // tenths, on one 1366 wide.
    const int width = std::min(total + margins, screen.width * 9 / 10);
    list_->SetMinSize(wxSize(width, std::min(list_->GetCharHeight() * 16, screen.height / 2)));
    // A long note wraps to the list's width rather than widen the window.
    note_->SetLabelText(noteText_);
    note_->Wrap(std::max(width, list_->GetCharWidth() * 60));
    GetSizer()->SetSizeHints(this);
    Layout();
}

wxString HistoryDialog::PathLine() const {
    return path_->GetLabelText();
}

wxString HistoryDialog::NoteLine() const {
    // The label itself holds the line breaks from wrapping, so the unwrapped text is returned.
    return noteText_;
}

}  // namespace halvane
