// The upgrade history in the window: each download recorded with the
// instrument and the image, also when the window is closed before its end; a
// record that cannot be written shown after the result; the Help menu's dialog
// on the user's history.
#include <gtest/gtest.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include <fstream>

#include "history/history.h"
#include "platform/sha256.h"
#include "protocol/result.h"
#include "res/resource.h"
#include "res/string_table.h"
#include "tests/support/pg_server.h"
#include "tests/support/temp_folder.h"
#include "tests/wizard/download_fixture.h"
#include "widgets/history_dialog.h"
#include "widgets/styled_label.h"

namespace halvane::test {
namespace {

// Each download goes into the history with the instrument and the image.
TEST_F(WizardDownload, EachDownloadIsRecordedInTheHistory) {
    StartWizard();
    Connect();
    Download();
    WatchUntilFinished();
    ExpectFinished(true);

    const HistoryRecord r = OnlyRecord();
    EXPECT_EQ(r.port, sim.sim->ComName());
    EXPECT_EQ(r.serialNumber, "23051234");
    EXPECT_EQ(r.manufacturer, "MERIDOXA");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.message, "Normal termination. Upgrade has completed successfully.");
    ASSERT_EQ(r.targets.size(), 1u);
    EXPECT_EQ(r.targets[0].file, firm.path);
    EXPECT_EQ(r.targets[0].sha256, Sha256Hex(firm.mot));
    EXPECT_EQ(r.targets[0].size, static_cast<long long>(firm.mot.size()));
}

// A window forced shut mid-download: the instrument still gets the whole image,
// and the history still gets its record.
TEST_F(WizardDownload, AWindowClosedDuringTheDownloadStillRecordsIt) {
    StartWizard();
    Connect();
    Download();
    ASSERT_EQ(t.View().Step(), STEP_DOWNLOADING);
    NoDialog none;
    t.Frame().Close(true);
    Pump();
    EXPECT_EQ(none.Shown(), 0);

    EXPECT_EQ(ReadFile(sim.FlashFile(1, "bin")), firm.bin);
    const HistoryRecord r = OnlyRecord();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.serialNumber, "23051234");
    ASSERT_EQ(r.targets.size(), 1u);
    EXPECT_EQ(r.targets[0].sha256, Sha256Hex(firm.mot));
}

// Told to end mid-download (a signal, the session's end): the download stops
// at its next safe point with the cancel record, no box waits for an answer,
// the record says where it stopped, and the program then ends.
TEST_F(WizardDownload, AnInterruptedDownloadIsRecordedWhereItStopped) {
    // A paced line and an image larger than a pseudo-terminal holds: the data
    // phase lasts seconds.
    simBaud = 115200;
    const SrecImage big = MakeSrec(sim.files, "Big", {{0x0, 26000}}, 9);
    StartWizard({{{"SourceName", "FileName2"}, big.path}});
    Connect();
    Download();
    ASSERT_TRUE(PumpUntil([&] { return sim.Commands().find('4') != std::string::npos; }, 10000));
    NoDialog none;
    ASSERT_TRUE(t.View().InterruptDownload(false));
    EXPECT_TRUE(PumpUntil([&] { return TheApp().QuitPosted(); }, 10000));
    EXPECT_EQ(none.Shown(), 0);

    const HistoryRecord r = OnlyRecord();
    EXPECT_EQ(r.result, PROTO_INTERRUPTED);
    EXPECT_EQ(r.message.rfind("[Firm] Interrupted while writing: ", 0), 0u) << r.message;
    EXPECT_TRUE(sim.AwaitEvent(
        [](const sim::LogEvent& e) { return e.kind == "image" && e.result == "cancelled"; }, 5000));
}

// Told twice, or by a session that ends regardless: the download stops at once
// and is recorded before the call returns.
TEST_F(WizardDownload, AnInterruptNowIsRecordedBeforeItReturns) {
    simBaud = 115200;
    const SrecImage big = MakeSrec(sim.files, "Big", {{0x0, 26000}}, 10);
    StartWizard({{{"SourceName", "FileName2"}, big.path}});
    Connect();
    Download();
    ASSERT_TRUE(PumpUntil([&] { return sim.Commands().find('4') != std::string::npos; }, 10000));
    NoDialog none;
    EXPECT_FALSE(t.View().InterruptDownload(true));
    const HistoryRecord r = OnlyRecord();
    EXPECT_EQ(r.result, PROTO_INTERRUPTED);
    EXPECT_EQ(r.message.rfind("[Firm] Interrupted while writing: ", 0), 0u) << r.message;
    EXPECT_EQ(none.Shown(), 0);
}

TEST_F(WizardDownload, AHistoryThatCannotBeWrittenIsShownAfterTheResult) {
    { std::ofstream(t.Dir() / "plain") << "a file, not a folder"; }
    const std::string blocked = (t.Dir() / "plain" / "history.jsonl").string();
    const ScopedEnv history("HALVANE_HISTORY", blocked);
    StartWizard();
    Connect();
    Download();
    std::vector<SeenBox> seen;
    wxTEST_DIALOG(WatchUntilFinished(), ExpectBox(wxID_OK, seen));

    ExpectFinished(true);
    EXPECT_EQ(t.View().Message()->GetLabel(), "Upgrade has completed successfully.");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].message.StartsWith("The upgrade was not added to the history " +
                                           wxString::FromUTF8(blocked)))
        << seen[0].message;
}

// With a shared history database the record goes there too, after the result
// and without holding the window; a database out of reach is a word in the
// status bar, never a box to answer.
TEST_F(WizardDownload, EachDownloadGoesToTheHistoryDatabaseWhenOneIsSet) {
    if (auto missing = PgServer::Unavailable()) GTEST_SKIP() << *missing;
    PgServer server;
    ASSERT_EQ(server.Failure(), "");
    const ScopedEnv database("HALVANE_HISTORY_DB", server.Conninfo());
    // Delivery is what counts here, not the bench's deadline: a loaded machine
    // may need longer than the default to make the table.
    StartWizard({{{"History", "SendDeadline"}, "60"}});
    Connect();
    Download();
    NoDialog none;
    WatchUntilFinished();
    ExpectFinished(true);
    const HistoryRecord r = OnlyRecord();
    EXPECT_TRUE(PumpUntil(
        [&] {
            const auto rows = server.Query(
                "SELECT serial_number FROM halvane_upgrades WHERE id = '" + r.id + "'");
            return rows && rows->size() == 1 && rows->front() == "23051234";
        },
        20000));
    EXPECT_EQ(none.Shown(), 0);
}

TEST_F(WizardDownload, AHistoryDatabaseOutOfReachIsAWordInTheStatusBar) {
    const ScopedEnv database("HALVANE_HISTORY_DB",
                             "host=" + (t.Dir() / "no-server").string() + " port=5 dbname=halvane");
    StartWizard();
    Connect();
    Download();
    NoDialog none;
    WatchUntilFinished();
    // The result as ever; the word about the database follows in the status bar.
    EXPECT_EQ(t.View().Notice()->GetLabel(), Text(IDS_NORMAL_TERMINATION));
    wxStatusBar* bar = t.Frame().GetStatusBar();
    EXPECT_TRUE(PumpUntil(
        [&] {
            return bar->GetStatusText(WizardFrame::PANE_MESSAGE)
                .StartsWith("The upgrade history was not sent to the history database: ");
        },
        20000))
        << bar->GetStatusText(WizardFrame::PANE_MESSAGE);
    EXPECT_EQ(none.Shown(), 0);
    EXPECT_EQ(OnlyRecord().serialNumber, "23051234");
}

// Closed before the failed start could be shown: recorded as the same failure,
// never as a download that ended well.
TEST_F(WizardDownload, AWindowClosedBeforeAFailedStartIsShownRecordsTheFailure) {
    StartWizard();
    Connect();
    t.View().SetDownloadStarter([](UpgradeEngine&) { return false; });
    Download();
    NoDialog none;
    t.Frame().Close(true);
    Pump();
    EXPECT_EQ(none.Shown(), 0);

    const HistoryRecord r = OnlyRecord();
    EXPECT_EQ(r.result, IDS_WORKER_NOT_STARTED);
    EXPECT_EQ(r.message, LoadStringResource(IDS_WORKER_NOT_STARTED));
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

TEST(HistoryDialog, HelpMenuOpensItOnTheUsersHistory) {
    WizardTest t;
    t.WriteSettings();
    ASSERT_EQ(AppendHistory(Record("2026-12-01T08:00:00.000Z", "A", 0), t.HistoryPath()),
              std::nullopt);
    ASSERT_TRUE(t.Start());
    wxMenuBar* bar = t.Frame().GetMenuBar();
    ASSERT_NE(bar->FindItem(WxId(ID_APP_HISTORY)), nullptr);
    EXPECT_EQ(bar->GetMenu(2)->FindItemByPosition(0)->GetItemLabel(), "Upgrade &History...");
    // The next instrument's upgrade is in a menu with its shortcut.
    EXPECT_EQ(bar->GetMenu(0)->FindItemByPosition(0)->GetItemLabel(), "&New upgrade\tCtrl+N");
    int rows = -1;
    wxTEST_DIALOG(t.Command(ID_APP_HISTORY), ExpectHistory(rows));
    EXPECT_EQ(rows, 1);
}

}  // namespace
}  // namespace halvane::test
