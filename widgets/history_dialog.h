// The upgrade history in the window: every record, newest first, with the
// file's path and a note when damaged lines were left out. The result comes
// first and a failure stands out; times are the desktop's local time. With a
// shared history database set, its records of every bench, with their bench,
// read on a thread of their own: the window never waits on the network.
#pragma once

#include <wx/dialog.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "history/history_db.h"
#include "history/history_db_read.h"
#include "history/history_text.h"

class wxListCtrl;
class wxStaticText;

namespace halvane {

// The window's columns, in the order it shows them.
inline constexpr std::array<HistoryColumn, 7> kHistoryDialogColumns = {
    HISTORY_RESULT,   HISTORY_TIME,    HISTORY_SERIAL,  HISTORY_PORT,
    HISTORY_DURATION, HISTORY_TARGETS, HISTORY_MESSAGE,
};

// A record's time ("2026-12-02T08:00:00.000Z") in local time to the second
// ("2026-12-02 09:00:00"); a time that cannot be read is shown as it is.
wxString LocalHistoryTime(const std::string& time);

// A device path no wider than `width` pixels in `window`'s font, shortened in
// its middle: its start and the end that tells cables apart stay.
wxString ShortenMiddle(wxWindow& window, const wxString& text, int width);

// The columns for the shared database: the bench after the time.
std::vector<HistoryColumn> HistoryDialogColumns(bool withBench);

class HistoryDialog : public wxDialog {
public:
    // The file at `path` (empty: the user's), or the database when one is set;
    // a database that cannot be used or reached gives way to the file, saying why.
    explicit HistoryDialog(wxWindow* parent, const std::string& path = {},
                           const HistoryDatabase& database = {});
    // Waits for a read under way, which its time limits keep short.
    ~HistoryDialog() override;

    wxListCtrl* List() const { return list_; }
    // The columns shown, in order.
    const std::vector<HistoryColumn>& Columns() const { return columns_; }
    wxString PathLine() const;
    wxString NoteLine() const;
    // The selected record's message in full, wrapped under the list.
    wxString DetailLine() const;
    // False while the database is being read.
    bool Loaded() const { return loaded_; }

private:
    void ShowFile(const std::string& path, std::string note);
    void ShowDatabase(const HistoryDatabaseRead& read);
    void ShowRecords(const std::vector<HistoryRecord>& records, std::string note);
    void SetColumns(bool withBench);
    void FitColumns(bool any);
    void ShowDetail(long row);

    wxListCtrl* list_ = nullptr;
    wxStaticText* path_ = nullptr;
    wxStaticText* note_ = nullptr;
    wxStaticText* detail_ = nullptr;
    std::vector<std::string> messages_;  // each row's message, in the list's order
    wxString noteText_;                  // the note as it is, before it is wrapped
    std::vector<HistoryColumn> columns_;
    std::string filePath_;
    HistoryDatabase database_;
    bool loaded_ = false;
    std::thread reader_;
};

}  // namespace halvane
