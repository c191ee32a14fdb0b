// The history dialog: every record, newest first, the instrument's text made
// harmless, the file's path and a note of damaged lines or of none recorded.
#include <gtest/gtest.h>
#include <wx/listctrl.h>

#include <fstream>

#include "history/history.h"
#include "tests/support/temp_folder.h"
#include "tests/widgets/widgets_fixture.h"
#include "widgets/history_dialog.h"

namespace halvane::test {
namespace {

wxString Cell(wxListCtrl& list, long row, int column) {
    return list.GetItemText(row, column);
}

TEST(HistoryDialog, ListsTheRecordsNewestFirstAndNotesDamagedLines) {
    TempFolder dir;
    const std::string path = dir.Path() + "/history.jsonl";
    {
        std::ofstream out(path, std::ios::binary);
        out << HistoryLine(Record("2026-12-01T08:00:00.000Z", "OLD\x1B[2J", 0)) << "\n"
            << "{\"damaged\n"
            << HistoryLine(Record("2026-12-02T08:00:00.000Z", "NEW", -9)) << "\n";
    }
    HistoryDialog dialog(nullptr, path);
    wxListCtrl& list = *dialog.List();
    ASSERT_EQ(list.GetItemCount(), 2);
    ASSERT_EQ(list.GetColumnCount(), 7);
    EXPECT_EQ(Cell(list, 0, 0), "2026-12-02T08:00:00.000Z");
    EXPECT_EQ(Cell(list, 0, 1), "COM3");
    EXPECT_EQ(Cell(list, 0, 2), "NEW");
    EXPECT_EQ(Cell(list, 0, 3), "Firm MainFirmware.mot 0123456789ab");
    EXPECT_EQ(Cell(list, 0, 4), "-9");
    EXPECT_EQ(Cell(list, 0, 5), "Abnormal termination.");
    EXPECT_EQ(Cell(list, 1, 2), wxString::FromUTF8("OLD\xEF\xBF\xBD[2J"));
    EXPECT_EQ(dialog.PathLine(), wxString::FromUTF8("History file: " + path));
    EXPECT_EQ(dialog.NoteLine(), "1 damaged line(s) of the history were skipped.");

    HistoryDialog empty(nullptr, dir.Path() + "/none.jsonl");
    EXPECT_EQ(empty.List()->GetItemCount(), 0);
    EXPECT_EQ(empty.NoteLine(), "No upgrades recorded yet.");
}

}  // namespace
}  // namespace halvane::test
