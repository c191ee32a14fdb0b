// The history dialog: every record, newest first, the instrument's text made
// harmless, the file's path and a note of damaged lines or of none recorded.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/display.h>
#include <wx/listctrl.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/history_sync.h"
#include "history/record_id.h"
#include "tests/support/pg_server.h"
#include "tests/support/temp_folder.h"
#include "tests/widgets/drawn.h"
#include "tests/widgets/widgets_fixture.h"
#include "widgets/history_dialog.h"

namespace halvane::test {
namespace {

wxString Cell(wxListCtrl& list, long row, int column) {
    return list.GetItemText(row, column);
}

// Where the window shows a column.
int Column(HistoryColumn column) {
    for (std::size_t c = 0; c < kHistoryDialogColumns.size(); ++c) {
        if (kHistoryDialogColumns[c] == column) return static_cast<int>(c);
    }
    return -1;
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
    EXPECT_EQ(Cell(list, 0, Column(HISTORY_SERIAL)), "NEW");
    EXPECT_EQ(Cell(list, 0, Column(HISTORY_PORT)), "COM3");
    EXPECT_EQ(Cell(list, 0, Column(HISTORY_TARGETS)), "MainFirm MainFirmware.mot 0123456789ab");
    EXPECT_EQ(Cell(list, 0, Column(HISTORY_MESSAGE)), "Abnormal termination.");
    EXPECT_EQ(Cell(list, 1, Column(HISTORY_SERIAL)), wxString::FromUTF8("OLD\xEF\xBF\xBD[2J"));
    EXPECT_EQ(dialog.PathLine(), wxString::FromUTF8("History file: " + path));
    EXPECT_EQ(dialog.NoteLine(), "1 damaged line(s) of the history were skipped.");

    HistoryDialog empty(nullptr, dir.Path() + "/none.jsonl");
    EXPECT_EQ(empty.List()->GetItemCount(), 0);
    EXPECT_EQ(empty.NoteLine(), "No upgrades recorded yet.");
}

// The result comes first, whole, and a failure stands out from a success.
TEST(HistoryDialog, TheResultComesFirstAndFailuresStandOut) {
    TempFolder dir;
    const std::string path = dir.Path() + "/history.jsonl";
    HistoryRecord far = Record("2026-12-02T08:00:00.000Z", "FAR", -9);
    far.device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_with_a_long_name_A10K1234-if00-port0";
    {
        std::ofstream out(path, std::ios::binary);
        out << HistoryLine(Record("2026-12-01T08:00:00.000Z", "OK", 0)) << "\n"
            << HistoryLine(far) << "\n";
    }
    HistoryDialog dialog(nullptr, path);
    dialog.Show();
    wxListCtrl& list = *dialog.List();
    ASSERT_EQ(list.GetItemCount(), 2);
    EXPECT_EQ(Column(HISTORY_RESULT), 0);
    EXPECT_EQ(list.GetItemText(0, 0), "FAILED (-9)");
    EXPECT_EQ(list.GetItemText(1, 0), "Passed");
    EXPECT_NE(list.GetItemTextColour(0), list.GetItemTextColour(1));
    // No title cut short, and the result and time in view.
    for (int c = 0; c < list.GetColumnCount(); ++c) {
        wxListItem column;
        column.SetMask(wxLIST_MASK_TEXT);
        list.GetColumn(c, column);
        EXPECT_GE(list.GetColumnWidth(c), list.GetTextExtent(column.GetText()).x) << c;
    }
    EXPECT_LE(list.GetColumnWidth(0) + list.GetColumnWidth(1), list.GetClientSize().x);
    // The device's path gives way in its middle.
    const wxString port = list.GetItemText(0, Column(HISTORY_PORT));
    EXPECT_TRUE(port.StartsWith("COM3 (/dev/")) << port;
    EXPECT_TRUE(port.EndsWith("port0)")) << port;
    EXPECT_LT(port.length(), far.device.size());
}

int ColumnIn(const HistoryDialog& dialog, HistoryColumn column) {
    const auto& columns = dialog.Columns();
    const auto at = std::find(columns.begin(), columns.end(), column);
    return at == columns.end() ? -1 : static_cast<int>(at - columns.begin());
}

// The shared database's records of every bench, read without holding the
// window, which says that it shows the database.
TEST(HistoryDialog, ShowsTheDatabaseOfEveryBenchReadOnAThreadOfItsOwn) {
    if (auto missing = PgServer::Unavailable()) GTEST_SKIP() << *missing;
    PgServer server;
    ASSERT_EQ(server.Failure(), "");
    const HistoryDatabase database =
        HistoryDatabaseFrom(server.Conninfo(), "HALVANE_HISTORY_DB", true);
    TempFolder dir;
    for (int bench = 1; bench <= 2; ++bench) {
        HistoryRecord r = Record("2026-12-0" + std::to_string(bench) + "T08:00:00.000Z",
                                 "SN" + std::to_string(bench), bench == 1 ? 0 : -9);
        r.id = NewHistoryId();
        r.host = "bench-" + std::to_string(bench);
        const std::string file = dir.Path() + "/bench" + std::to_string(bench) + ".jsonl";
        ASSERT_EQ(AppendHistory(r, file), std::nullopt);
        ASSERT_EQ(SendUnsentHistory(database, file).stored, 1u);
    }

    HistoryDialog dialog(nullptr, dir.Path() + "/bench1.jsonl", database);
    EXPECT_EQ(dialog.PathLine(), wxString::FromUTF8("History database: " + database.server));
    ASSERT_TRUE(PumpUntil([&] { return dialog.Loaded(); }, 20000));
    EXPECT_EQ(dialog.NoteLine(), "");
    wxListCtrl& list = *dialog.List();
    ASSERT_EQ(list.GetItemCount(), 2);
    ASSERT_EQ(list.GetColumnCount(), 8);
    EXPECT_EQ(ColumnIn(dialog, HISTORY_HOST), ColumnIn(dialog, HISTORY_TIME) + 1);
    EXPECT_EQ(Cell(list, 0, ColumnIn(dialog, HISTORY_HOST)), "bench-2");
    EXPECT_EQ(Cell(list, 0, ColumnIn(dialog, HISTORY_SERIAL)), "SN2");
    EXPECT_EQ(Cell(list, 1, ColumnIn(dialog, HISTORY_HOST)), "bench-1");
    EXPECT_EQ(Cell(list, 1, ColumnIn(dialog, HISTORY_RESULT)), "Passed");
}

// A database that cannot be used or reached: this computer's records, and why.
TEST(HistoryDialog, ADatabaseOutOfReachGivesWayToThisComputersHistory) {
    TempFolder dir;
    const std::string path = dir.Path() + "/history.jsonl";
    ASSERT_EQ(AppendHistory(Record("2026-12-01T08:00:00.000Z", "LOCAL", 0), path), std::nullopt);

    const HistoryDatabase away = HistoryDatabaseFrom(
        "host=" + dir.Path() + "/no-server port=5 dbname=halvane", "HALVANE_HISTORY_DB", true);
    HistoryDialog dialog(nullptr, path, away);
    ASSERT_TRUE(PumpUntil([&] { return dialog.Loaded(); }, 20000));
    EXPECT_EQ(dialog.PathLine(), wxString::FromUTF8("History file: " + path));
    EXPECT_TRUE(
        dialog.NoteLine().StartsWith(wxString::FromUTF8(away.server + " cannot be reached")))
        << dialog.NoteLine();
    EXPECT_TRUE(dialog.NoteLine().EndsWith("The upgrades of this computer are shown instead."))
        << dialog.NoteLine();
    ASSERT_EQ(dialog.List()->GetItemCount(), 1);
    EXPECT_EQ(dialog.List()->GetColumnCount(), 7);

    UpgradeSettings settings;
    settings.iniPath = dir.Path() + "/halvane.ini";
    settings.historyDatabase = "host=db.plant password=Hunter-22";
    const ScopedEnv unset(kHistoryDatabaseVariable, std::nullopt);
    HistoryDialog refused(nullptr, path, HistoryDatabaseOf(settings));
    EXPECT_TRUE(refused.Loaded());
    EXPECT_TRUE(refused.NoteLine().Contains("holds a password")) << refused.NoteLine();
    EXPECT_FALSE(refused.NoteLine().Contains("Hunter-22"));
    EXPECT_EQ(refused.List()->GetItemCount(), 1);
}

TEST(HistoryDialog, TimesAreLocalToTheSecond) {
    {
        const ScopedEnv zone("TZ", "UTC-2");  // two hours east of UTC
        tzset();
        EXPECT_EQ(LocalHistoryTime("2026-12-02T23:30:05.125Z"), "2026-12-03 01:30:05");
        EXPECT_EQ(LocalHistoryTime("not a time"), "not a time");
    }
    tzset();
}

// At a 16 pt desktop font the selected record's message is shown in full
// under the list, wrapped, the newest one from the start.
TEST(HistoryDialog, TheSelectedMessageIsWholeUnderTheListAtALargeFont) {
    const DesktopFont large("Sans 16");
    TempFolder dir;
    const std::string path = dir.Path() + "/history.jsonl";
    HistoryRecord failed = Record("2026-12-02T08:00:00.000Z", "23051234", -4);
    failed.message =
        "Abnormal termination. Upgrade has failed. (-4) [Firm] Erase of the target area was "
        "failed !! (Erase error) The instrument did not answer the erase of block 0x00010000 "
        "within 30 seconds; check the cable and the instrument's power, then try again.";
    {
        std::ofstream out(path, std::ios::binary);
        out << HistoryLine(Record("2026-12-01T08:00:00.000Z", "OK", 0)) << "\n"
            << HistoryLine(failed) << "\n";
    }
    {
        HistoryDialog dialog(nullptr, path);
        dialog.Show();
        Pump();
        wxListCtrl& list = *dialog.List();
        EXPECT_GE(list.GetFont().GetFractionalPointSize(), 16 - 0.01);
        // Wrapped into lines, every word shown.
        wxString detail = dialog.DetailLine();
        EXPECT_TRUE(detail.Contains("\n")) << detail;
        detail.Replace("\n", " ");
        EXPECT_EQ(detail, wxString::FromUTF8(failed.message));
        const std::vector<std::string> clipped = ClippedTexts(dialog);
        EXPECT_TRUE(clipped.empty()) << testing::PrintToString(clipped);
        const wxRect screen = wxDisplay(&dialog).GetClientArea();
        EXPECT_TRUE(screen.Contains(dialog.GetScreenRect())) << dialog.GetSize().y;
        // Another row chosen: its message.
        wxListEvent chosen(wxEVT_LIST_ITEM_SELECTED, list.GetId());
        chosen.SetEventObject(&list);
        chosen.m_itemIndex = 1;
        list.GetEventHandler()->ProcessEvent(chosen);
        EXPECT_EQ(dialog.DetailLine(), "Normal termination.");
    }
}

// Where the rows draw a column of the first record now.
wxRect CellOf(wxListCtrl& list, int column) {
    wxRect cell;
    list.GetSubItemRect(0, column, cell);
    return cell;
}

// The columns whose title's edge the display does not show where the rows
// end the column, with the edges it does show; empty when every title in view
// sits over its column.
std::string TitlesAwayFromColumns(wxListCtrl& list, wxWindow& titles) {
    const std::vector<int> lines = VerticalLines(OnScreen(titles));
    std::ostringstream away;
    for (int c = 0; c < list.GetColumnCount(); ++c) {
        const int edge = CellOf(list, c).GetRight();
        if (edge < 2 || edge > titles.GetSize().x - 3) continue;  // out of view
        if (std::none_of(lines.begin(), lines.end(),
                         [edge](int x) { return std::abs(x - edge) <= 2; }))
            away << "column " << c << " ends at " << edge << "; ";
    }
    if (away.tellp() > 0) away << "titles' edges at " << testing::PrintToString(lines);
    return away.str();
}

// At a 16 pt font the columns are wider than the screen: each comes into view
// as the scroll bar moves, its title over it as the display shows it.
TEST(HistoryDialog, EveryColumnScrollsIntoViewUnderItsTitleAtALargeFont) {
    const DesktopFont large("Sans 16");
    TempFolder dir;
    const std::string path = dir.Path() + "/history.jsonl";
    HistoryRecord far = Record("2026-12-02T08:00:00.000Z", "23051234", -4);
    far.device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_with_a_long_name_A10K1234-if00-port0";
    ASSERT_EQ(AppendHistory(far, path), std::nullopt);
    HistoryDialog dialog(nullptr, path);
    dialog.Show();
    Pump();
    wxListCtrl& list = *dialog.List();
    // The titles are the list's part at its top, the rows the part below.
    wxWindow* titles = nullptr;
    wxWindow* rows = nullptr;
    for (wxWindow* part : list.GetChildren()) (part->GetPosition().y == 0 ? titles : rows) = part;
    ASSERT_TRUE(titles && rows);
    int total = 0;
    for (int c = 0; c < list.GetColumnCount(); ++c) total += list.GetColumnWidth(c);
    ASSERT_GT(total, rows->GetClientSize().x) << "nothing to scroll";

    // A scroll bar under the rows says that there is more, before any scroll:
    // its slider as long as the part of the columns in view.
    const int barTop = titles->GetSize().y + rows->GetSize().y;
    ASSERT_GE(list.GetSize().y - barTop, 6) << "no room for a scroll bar";
    const int slider = rows->GetClientSize().x * rows->GetClientSize().x / total;
    auto sliderShown = [&] {
        const wxImage shown = OnScreen(list);
        const int y = (barTop + list.GetSize().y) / 2;
        const int trough = Brightness(shown, shown.GetWidth() - 4, y);
        int length = 0;
        for (int x = 0; x < shown.GetWidth(); ++x) length += Brightness(shown, x, y) < trough - 24;
        return std::abs(length - slider) < slider / 10;
    };
    EXPECT_TRUE(PumpUntil(sliderShown, 3000)) << "slider of " << slider << " px";

    GtkAdjustment* bar = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(list.GetHandle()));
    int unit = 0;
    list.GetScrollPixelsPerUnit(&unit, nullptr);
    ASSERT_GT(unit, 0);
    // Each column's start brought into view, and then back to the first.
    int start = 0;
    std::vector<int> starts;
    for (int c = 0; c < list.GetColumnCount(); ++c) {
        starts.push_back(start);
        start += list.GetColumnWidth(c);
    }
    starts.push_back(0);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const int c = static_cast<int>(i % static_cast<std::size_t>(list.GetColumnCount()));
        gtk_adjustment_set_value(bar, starts[i] / unit);
        EXPECT_TRUE(PumpUntil([&] { return TitlesAwayFromColumns(list, *titles).empty(); }, 3000))
            << "column " << c << ": " << TitlesAwayFromColumns(list, *titles);
        const wxRect cell = CellOf(list, c);
        EXPECT_GE(cell.x, 0) << c;
        EXPECT_TRUE(cell.GetRight() < rows->GetClientSize().x || cell.x < unit)
            << "column " << c << " at " << cell.x << "+" << cell.width << " of "
            << rows->GetClientSize().x;
    }
}

}  // namespace
}  // namespace halvane::test
