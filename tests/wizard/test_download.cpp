// The download in the window against the simulated instrument: progress,
// result, the settings saved, everything locked while it runs, and the failures
// before and during the transfer.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/stattext.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "res/resource.h"
#include "res/string_table.h"
#include "serial/comm.h"
#include "settings/end_text.h"
#include "settings/upgrade_settings.h"
#include "tests/support/read_setting.h"
#include "tests/support/temp_folder.h"
#include "tests/wizard/download_fixture.h"
#include "widgets/styled_label.h"

namespace halvane::test {
namespace {

// One target as the settings choose it; three with a box ticked and a file
// chosen in the dialog.
TEST_F(WizardDownload, OneTargetEndsNormallyAndSavesTheSettings) {
    // A small image at the line's own pace, so that counts are shown, and an
    // instrument that writes for a second: the wait for it is seen however busy
    // the machine is. (On a faster line the reply would come before the count
    // could reach the end.)
    firm = MakeSrec(sim.files, "Small", {{0x10000, 512}}, 4, "-address-length=3");
    simBaud = 9600;
    StartWizard({}, {"delay=write-result:1000"});
    Connect();
    Download();
    ASSERT_EQ(t.View().Step(), STEP_DOWNLOADING);
    const Watched w = WatchUntilFinished();

    ExpectFinished(true);
    EXPECT_EQ(t.View().Message()->GetLabel(), "Upgrade has completed successfully.");
    EXPECT_TRUE(std::is_sorted(w.bar.begin(), w.bar.end())) << "the bar went back";
    EXPECT_TRUE(w.messages.count("[MainFirm]: Erase target area... "));
    EXPECT_TRUE(w.messages.count("[MainFirm]: mot data writing... "));
    // The status bar counted the image's bytes, then waited for the instrument.
    const auto counted = std::count_if(w.status.begin(), w.status.end(), [](const wxString& s) {
        return s.Matches("* of * bytes, *");
    });
    EXPECT_GT(counted, 0) << "no transfer shown in the status bar";
    EXPECT_TRUE(std::any_of(w.status.begin(), w.status.end(), [](const wxString& s) {
        return s.Matches("All * bytes sent; instrument writing");
    })) << testing::PrintToString(std::vector<std::string>(w.status.begin(), w.status.end()));
    EXPECT_EQ(ReadFile(sim.FlashFile(1, "bin")), firm.bin);
    EXPECT_EQ(ReadSetting(t.IniPath(), "CheckData", "check2", ""), "1");
    EXPECT_EQ(ReadSetting(t.IniPath(), "SourceName", "FileName2", ""), firm.path);

    // Exit leaves.
    t.Click(IDC_START);
    EXPECT_TRUE(PumpUntil([] { return TheApp().MainFrame() == nullptr; }, 2000));
}

TEST_F(WizardDownload, ThreeTargetsWithAChosenFile) {
    StartWizard();
    Connect();
    t.Tick(IDC_CHECK_BOOT, true);
    t.Tick(IDC_CHECK_INT, true);
    SeenFileDialog dialog;
    wxTEST_DIALOG(t.Click(IDC_BROWSE_BOOT), ExpectFileDialog(boot.path, wxID_OK, dialog));
    EXPECT_EQ(t.Control<wxStaticText>(IDC_PATH_BOOT).GetLabelText(), boot.path);
    EXPECT_EQ(dialog.title, "Choose the bootloader image");
    Download();
    const Watched w = WatchUntilFinished();

    ExpectFinished(true);
    EXPECT_TRUE(std::is_sorted(w.bar.begin(), w.bar.end())) << "the bar went back";
    // Each share is divided by three, remainders dropped: full only at the end.
    EXPECT_GT(w.lastWhileDownloading, 0);
    EXPECT_LT(w.lastWhileDownloading, 1000);
    for (const char* prefix : {"[Bootloader]:", "[MainFirm]:", "[IntSensor]:"})
        EXPECT_TRUE(w.messages.count(wxString(prefix) + " mot data writing... ")) << prefix;
    EXPECT_EQ(Commands(), (std::vector<std::string>{"1", "9", "7", "8", "3", "4", "6"}));
    EXPECT_EQ(ReadFile(sim.FlashFile(0, "bin")), boot.bin);
    EXPECT_EQ(ReadFile(sim.FlashFile(1, "bin")), firm.bin);
    EXPECT_EQ(ReadFile(sim.FlashFile(2, "bin")), sensor.bin);
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"check1", "1"}, {"check2", "1"}, {"check3", "1"}, {"check4", "0"}})
        EXPECT_EQ(ReadSetting(t.IniPath(), "CheckData", key, ""), value) << key;
    EXPECT_EQ(ReadSetting(t.IniPath(), "SourceName", "FileName1", ""), boot.path);
}

// A native port at 9600 baud delivers the replies a byte at a time.
TEST_F(WizardDownload, RepliesThatComeOneByteAtATimeAreReadWhole) {
    StartWizard({}, {"trickle"});
    Connect();
    const std::vector<wxString> identity = {"Manufacturer: MERIDOXA", "Model: QZ305",
                                            "Serial No.: 23051234", "bootloader version : V2.10"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.View().IdentityLabel(i)->GetLabel(), identity[i]);
    t.Tick(IDC_CHECK_INT, true);
    Download();
    WatchUntilFinished();

    ExpectFinished(true);
    EXPECT_EQ(ReadFile(sim.FlashFile(1, "bin")), firm.bin);
    EXPECT_EQ(ReadFile(sim.FlashFile(2, "bin")), sensor.bin);
}

TEST_F(WizardDownload, FailureIsRedAndSavesNothing) {
    StartWizard({}, {"write-no-complete"});
    const std::string before = IniText();
    Connect();
    t.Tick(IDC_CHECK_INT, true);  // a change that must not reach the file
    Download();
    std::vector<SeenBox> seen;
    wxTEST_DIALOG(WatchUntilFinished(), ExpectBox(wxID_OK, seen));

    ExpectFinished(false);
    EXPECT_EQ(t.View().Message()->GetLabel(), "Upgrade has failed. (-9)");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].message.StartsWith("[Firm]")) << seen[0].message;
    // The internal sensor came after the failure: never attempted.
    const std::vector<std::string> commands = Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "6"), 0);
    EXPECT_EQ(IniText(), before);
}

// Once its box is closed the reason stays under the result with its advice,
// and the record carries the same reason.
struct FailedEnd {
    const char* fault;
    int result;
    const char* reason;
};
class WizardFailedEnd : public WizardDownload, public testing::WithParamInterface<FailedEnd> {};

TEST_P(WizardFailedEnd, KeepsTheReasonAndItsAdviceOnScreenAndInTheRecord) {
    const FailedEnd& c = GetParam();
    StartWizard({}, {c.fault});
    Connect();
    Download();
    std::vector<SeenBox> seen;
    wxTEST_DIALOG(WatchUntilFinished(), ExpectBox(wxID_OK, seen));

    ExpectFinished(false);
    const wxString shown = t.View().Reason()->GetLabel();
    EXPECT_TRUE(shown.StartsWith(c.reason)) << shown;
    EXPECT_TRUE(shown.EndsWith("\n" + ExplainResult(c.result).advice)) << shown;
    EXPECT_EQ(t.View().Reason()->TextColor(), kRed);
    const HistoryRecord record = OnlyRecord();
    EXPECT_EQ(record.result, c.result);
    EXPECT_NE(record.message.find(c.reason), std::string::npos) << record.message;
    EXPECT_NE(record.message.find("Upgrade has failed. (" + std::to_string(c.result) + ")"),
              std::string::npos)
        << record.message;

    // A new upgrade starts without the old reason.
    t.Command(ID_FILE_NEW);
    EXPECT_EQ(t.View().Reason()->GetLabel(), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, WizardFailedEnd,
                         testing::Values(FailedEnd{"erase-no-complete", -4,
                                                   "[Firm] Erase of the target area was failed !!"},
                                         FailedEnd{"write-no-complete", -9,
                                                   "[Firm] Write of mot data has failed !!"}),
                         [](const testing::TestParamInfo<FailedEnd>& info) {
                             std::string name = info.param.fault;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(WizardDownload, AHangUpInMidTransferLeavesTheWindowUsable) {
    // The cable pulled while the image goes out: a clean failure within the
    // response limit, then Exit gives the port back.
    StartWizard({{{"Timeout", "time1"}, "2000"}}, {"hangup-after=1000"});
    Connect();
    Download();
    std::vector<SeenBox> seen;
    wxTEST_DIALOG(WatchUntilFinished(), ExpectBox(wxID_OK, seen));

    ExpectFinished(false);
    EXPECT_TRUE(t.View().Message()->GetLabel().StartsWith("Upgrade has failed. (-"))
        << t.View().Message()->GetLabel();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].message.StartsWith("[Firm]")) << seen[0].message;
    ASSERT_EQ(CommIsOpen(), 1);
    t.Click(IDC_START);  // Exit
    Pump();
    EXPECT_EQ(CommIsOpen(), 0);
}

// Someone replaced the settings file while the download ran: the result stands,
// and a message then names the file and says why the choices were not saved.
TEST_F(WizardDownload, ASaveThatCannotBeMadeIsShownAfterTheResult) {
    StartWizard();
    Connect();
    const std::string swapped = "[Title]\nLabel=someone else's\n";
    { std::ofstream(t.IniPath() + ".new") << swapped; }
    std::filesystem::rename(t.IniPath() + ".new", t.IniPath());
    Download();
    std::vector<SeenBox> seen;
    wxTEST_DIALOG(WatchUntilFinished(), ExpectBox(wxID_OK, seen));

    ExpectFinished(true);
    EXPECT_EQ(t.View().Message()->GetLabel(), "Upgrade has completed successfully.");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].message.Contains("\"" + wxString::FromUTF8(t.IniPath()) + "\""))
        << seen[0].message;
    EXPECT_TRUE(seen[0].message.Contains("no longer the file that was read")) << seen[0].message;
    EXPECT_EQ(IniText(), swapped);
}

// A settings file written on Windows: its texts in the code page are shown, and
// the image file is opened by its own bytes and saved back as them.
TEST_F(WizardDownload, TextsInTheWindowsCodePageAreShownAndKeptAsTheyWere) {
    const ScopedEnv codePage("HALVANE_CODEPAGE", std::nullopt);
    const std::string folder = firm.path.substr(0, firm.path.rfind('/') + 1);
    const std::string image = folder + "Ger\xE4t.mot";
    std::filesystem::copy_file(firm.path, image);
    StartWizard({{{"Title", "Label"}, "Pr\xFC\x66stand"},
                 {{"Title", "Model"}, "Ger\xE4t"},
                 {{"EndLabel", "Success"}, "Gr\xFC\xDF Gott."},
                 {{"CheckLabelName", "LabelName2"}, "Hauptfirmware f\xFCr USB"},
                 {{"SourceName", "FileName2"}, image}});
    EXPECT_EQ(t.Frame().GetTitle(), wxString::FromUTF8("Gerät - Prüfstand"));
    EXPECT_EQ(t.Control<wxCheckBox>(IDC_CHECK_MAIN).GetLabelText(),
              wxString::FromUTF8("Hauptfirmware für USB"));
    Connect();
    EXPECT_EQ(t.Control<wxStaticText>(IDC_PATH_MAIN).GetLabelText(),
              wxString::FromUTF8(folder + "Gerät.mot"));
    Download();
    WatchUntilFinished();

    ExpectFinished(true);
    EXPECT_EQ(t.View().Message()->GetLabel(), wxString::FromUTF8("Grüß Gott."));
    EXPECT_EQ(ReadFile(sim.FlashFile(1, "bin")), firm.bin);
    EXPECT_EQ(ReadSetting(t.IniPath(), "SourceName", "FileName2", ""), image);
    EXPECT_EQ(ReadSetting(t.IniPath(), "Title", "Label", ""), "Pr\xFC\x66stand");
}

TEST_F(WizardDownload, EverythingIsLockedWhileTheWorkerRuns) {
    StartWizard();
    t.Command(ID_FILE_NEW);  // a document without a file, so that Save would ask for one
    Connect();
    Download();
    // The worker waits for its first message to be handled: the download runs.
    WizardView& view = t.View();
    ASSERT_EQ(view.Step(), STEP_DOWNLOADING);
    EXPECT_TRUE(view.Notice()->IsBlinking());
    EXPECT_EQ(view.Notice()->GetLabel(), Text(IDS_NOTICE_DOWNLOADING));
    EXPECT_EQ(view.Message()->GetLabel(), Text(IDS_MESSAGE_DOWNLOADING));
    std::vector<int> locked = {IDC_START, IDC_BACK};
    for (const TargetControls& row : kTargetControls) {
        locked.push_back(row.browse);
        locked.push_back(row.check);
    }
    for (int id : locked) EXPECT_FALSE(view.Form()->FindWindow(id)->IsEnabled()) << id;

    wxMenuBar* menus = t.Frame().GetMenuBar();
    menus->UpdateMenus();
    EXPECT_FALSE(menus->IsEnabled(WxId(ID_APP_EXIT)));
    EXPECT_FALSE(t.Frame().Close());
    // Told why, without a box that would hold up the download's messages.
    EXPECT_TRUE(t.StatusText().StartsWith("Firmware is being written")) << t.StatusText();
    {
        NoDialog none;
        for (int command : {ID_APP_EXIT, ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE}) {
            t.Command(command);
            ASSERT_EQ(TheApp().View(), &view) << command;
        }
        EXPECT_EQ(none.Shown(), 0);
    }
    ASSERT_NE(TheApp().MainFrame(), nullptr);
    EXPECT_EQ(view.Step(), STEP_DOWNLOADING);
    EXPECT_EQ(view.Notice()->GetLabel(), Text(IDS_NOTICE_DOWNLOADING));

    WatchUntilFinished();
    ExpectFinished(true);
    menus->UpdateMenus();
    EXPECT_TRUE(menus->IsEnabled(WxId(ID_APP_EXIT)));
    // The rows stay as they were during the download; Open works again.
    EXPECT_FALSE(t.Control<wxCheckBox>(IDC_CHECK_MAIN).IsEnabled());
    wxTEST_DIALOG(t.Command(ID_FILE_OPEN), wxExpectModal<wxFileDialog>(firm.path, wxID_CANCEL));
}

TEST_F(WizardDownload, BadImageStopsAtTheFileChoiceWithNothingSent) {
    const std::string bad = sim.files / "Bad.mot";
    std::string text = firm.mot;
    text[text.find('\n', 200) - 3] ^= 1;  // a wrong digit in the third record or so
    std::ofstream(bad) << text;
    StartWizard({{{"SourceName", "FileName2"}, bad}});
    Connect();
    // Marked when the file choice is shown, refused before any question.
    WizardView& view = t.View();
    EXPECT_EQ(view.Notice()->TextColor(), kRed);
    ASSERT_TRUE(view.FileProblem(TARGET_MAIN));
    EXPECT_TRUE(view.FileProblem(TARGET_MAIN)->starts_with(bad + ", line "));
    std::vector<SeenBox> seen;
    wxTEST_DIALOG(t.Click(IDC_START), ExpectBox(wxID_OK, seen));

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].message.StartsWith("[Firm]")) << seen[0].message;
    EXPECT_TRUE(seen[0].message.Contains(bad + ", line ")) << seen[0].message;
    EXPECT_TRUE(seen[0].message.Contains("Nothing has been sent")) << seen[0].message;
    EXPECT_EQ(view.Step(), STEP_SELECT_FILES);
    EXPECT_EQ(t.Control<wxButton>(IDC_START).GetLabelText(), "Download");
    EXPECT_TRUE(t.Control<wxButton>(IDC_START).IsEnabled());
    EXPECT_TRUE(t.Control<wxCheckBox>(IDC_CHECK_MAIN).IsEnabled());
    EXPECT_TRUE(view.ExitEnabled());
    EXPECT_TRUE(t.Frame().IsCloseEnabled());
    EXPECT_EQ(CommandsAfterClose(), (std::vector<std::string>{"1", "9"}));
}

TEST_F(WizardDownload, WorkerThatCannotStartEndsAsAFailedDownload) {
    StartWizard();
    Connect();
    t.View().SetDownloadStarter([](UpgradeEngine&) { return false; });
    Download();
    std::vector<SeenBox> seen;
    wxTEST_DIALOG(WatchUntilFinished(2000), ExpectBox(wxID_OK, seen));

    ExpectFinished(false);
    // 150, as halvane-cli names it: no command was sent, so never -1.
    EXPECT_EQ(t.View().Message()->GetLabel(), "Upgrade has failed. (150)");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, Text(IDS_WORKER_NOT_STARTED));
    EXPECT_EQ(CommandsAfterClose(), (std::vector<std::string>{"1", "9"}));
    const HistoryRecord r = OnlyRecord();
    EXPECT_EQ(r.result, IDS_WORKER_NOT_STARTED);
    EXPECT_EQ(r.message, LoadStringResource(IDS_WORKER_NOT_STARTED));
}

// The window sends the image it checked: one replaced between the check and
// the send (a build writing the next version) is refused, named, not erased.
TEST_F(WizardDownload, AnImageReplacedAfterTheCheckIsNotSent) {
    StartWizard();
    Connect();
    const SrecImage next = MakeSrec(sim.files, "Next", {{0x10000, 4096}}, 9, "-address-length=3");
    t.View().SetDownloadStarter([&](UpgradeEngine& engine) {
        std::filesystem::rename(next.path, firm.path);
        return engine.Start(UpgradeStep::Download);
    });
    Download();
    std::vector<SeenBox> seen;
    wxTEST_DIALOG(WatchUntilFinished(), ExpectBox(wxID_OK, seen));

    ExpectFinished(false);
    EXPECT_EQ(t.View().Message()->GetLabel(), "Upgrade has failed. (-6)");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message,
              wxString::FromUTF8("[Firm]\n  The mot file has changed !!\n (" + firm.path +
                                 ": has been replaced since it was opened)"));
    EXPECT_EQ(CommandsAfterClose(), (std::vector<std::string>{"1", "9"})) << "nothing erased";
}

}  // namespace
}  // namespace halvane::test
