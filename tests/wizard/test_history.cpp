// The upgrade history in the window: the Help menu's dialog lists every record,
// newest first, with the file's path and a note of damaged lines.
#include <gtest/gtest.h>
#include <wx/listctrl.h>
#include <wx/menu.h>

#include <fstream>

#include "history/history.h"
#include "res/resource.h"
#include "tests/support/temp_folder.h"
#include "tests/wizard/wizard_fixture.h"
#include "widgets/history_dialog.h"

namespace halvane::test {
namespace {

HistoryRecord Record(const std::string& time, const std::string& serial, int result) {
    HistoryRecord r;
    r.time = time;
    r.port = "COM3";
    r.serialNumber = serial;
    r.targets = {{1, "Firm", "/fw/MainFirmware.mot", 10, "0123456789abcdef"}};
    r.result = result;
    r.message = result == 0 ? "Normal termination." : "Abnormal termination.";
    r.durationMs = 1500;
    return r;
}

wxString Cell(wxListCtrl& list, long row, int column) {
    return list.GetItemText(row, column);
}

class ExpectHistory : public wxExpectModalBase<HistoryDialog, ExpectHistory> {
public:
    explicit ExpectHistory(int& rows) : rows_(&rows) {}

protected:
    int OnInvoked(HistoryDialog* dialog) const override {
        *rows_ = dialog->List()->GetItemCount();
        return wxID_CLOSE;
    }

private:
    int* rows_;
};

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

TEST(HistoryDialog, HelpMenuOpensItOnTheUsersHistory) {
    WizardTest t;
    t.WriteSettings();
    ASSERT_EQ(AppendHistory(Record("2026-12-01T08:00:00.000Z", "A", 0), t.HistoryPath()),
              std::nullopt);
    ASSERT_TRUE(t.Start());
    wxMenuBar* bar = t.Frame().GetMenuBar();
    ASSERT_NE(bar->FindItem(WxId(ID_APP_HISTORY)), nullptr);
    EXPECT_EQ(bar->GetMenu(2)->FindItemByPosition(0)->GetItemLabel(), "Upgrade &History...");
    int rows = -1;
    wxTEST_DIALOG(t.Command(ID_APP_HISTORY), ExpectHistory(rows));
    EXPECT_EQ(rows, 1);
}

}  // namespace
}  // namespace halvane::test
