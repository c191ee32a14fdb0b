// The upgrade history in the window: every record, newest first, with the
// file's path and a note when damaged lines were left out. The result comes
// first and a failure stands out; times are the desktop's local time.
#pragma once

#include <wx/dialog.h>

#include <array>
#include <string>

#include "history/history_text.h"

class wxListCtrl;
class wxStaticText;

namespace halvane {

// The window's columns, in the order it shows them.
inline constexpr std::array<HistoryColumn, HISTORY_COLUMN_COUNT> kHistoryDialogColumns = {
    HISTORY_RESULT,   HISTORY_TIME,    HISTORY_SERIAL,  HISTORY_PORT,
    HISTORY_DURATION, HISTORY_TARGETS, HISTORY_MESSAGE,
};

// A record's time ("2026-12-02T08:00:00.000Z") in local time to the second
// ("2026-12-02 09:00:00"); a time that cannot be read is shown as it is.
wxString LocalHistoryTime(const std::string& time);

// A device path no wider than `width` pixels in `window`'s font, shortened in
// its middle: its start and the end that tells cables apart stay.
wxString ShortenMiddle(wxWindow& window, const wxString& text, int width);

class HistoryDialog : public wxDialog {
public:
    explicit HistoryDialog(wxWindow* parent, const std::string& path = {});

    wxListCtrl* List() const { return list_; }
    wxString PathLine() const;
    wxString NoteLine() const;

private:
    wxListCtrl* list_ = nullptr;
    wxStaticText* path_ = nullptr;
    wxStaticText* note_ = nullptr;
};

}  // namespace halvane
