// The download in the window against the simulated instrument: progress,
// result, settings, locking, the confirmation modes, the target rows and their
// file dialog, and the failures before anything is sent.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/tooltip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "history/history.h"
#include "platform/sha256.h"
#include "protocol/protocol.h"
#include "res/resource.h"
#include "res/string_table.h"
#include "serial/comm.h"
#include "settings/upgrade_settings.h"
#include "tests/sim/sim_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "tests/wizard/wizard_fixture.h"
#include "widgets/styled_label.h"

// What GTK itself makes of the dialog's filters (the program runs on GTK; its
// headers are not needed for these few calls).
extern "C" {
struct _GtkFileFilter;
struct _GSList {
    void* data;
    _GSList* next;
};
struct GtkFileFilterInfoCompat {
    int contains;
    const char* filename;
    const char* uri;
    const char* display_name;
    const char* mime_type;
};
_GSList* gtk_file_chooser_list_filters(void* chooser);
int gtk_file_filter_filter(_GtkFileFilter* filter, const GtkFileFilterInfoCompat* info);
void g_slist_free(_GSList* list);
double gtk_progress_bar_get_fraction(void* bar);
}

namespace halvane::test {
namespace {

wxString Text(int id) {
    return wxString::FromUTF8(LoadStringResource(id));
}

using Changes = std::map<std::pair<std::string, std::string>, std::string>;

// Which file names the first filter of a file dialog lets through.
std::vector<std::string> FirstFilterShows(wxFileDialog& dialog,
                                          const std::vector<std::string>& names) {
    std::vector<std::string> shown;
    _GSList* filters = gtk_file_chooser_list_filters(dialog.GetHandle());
    if (!filters) return shown;
    auto* first = static_cast<_GtkFileFilter*>(filters->data);
    for (const std::string& name : names) {
        const GtkFileFilterInfoCompat info{1 | 4, name.c_str(), nullptr, name.c_str(), nullptr};
        if (gtk_file_filter_filter(first, &info)) shown.push_back(name);
    }
    g_slist_free(filters);
    return shown;
}

// What the file dialog offered, and the answer given to it.
struct SeenFileDialog {
    wxString wildcard;
    int filterIndex = -1;
    wxString path;  // preselected
    long style = 0;
    std::vector<std::string> firstFilterShows;
};

class ExpectFileDialog : public wxExpectModalBase<wxFileDialog, ExpectFileDialog> {
public:
    ExpectFileDialog(std::string answer, int id, SeenFileDialog& seen)
        : answer_(std::move(answer)), id_(id), seen_(&seen) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override {
        seen_->wildcard = dialog->GetWildcard();
        seen_->filterIndex = dialog->GetFilterIndex();
        seen_->path = wxFileName(dialog->GetDirectory(), dialog->GetFilename()).GetFullPath();
        seen_->style = dialog->GetWindowStyle();
        seen_->firstFilterShows =
            FirstFilterShows(*dialog, {"FW.MOT", "fw.mot", "Fw.Mot", "fw.bin", "fw.mot.bak"});
        if (id_ == wxID_OK) dialog->SetPath(wxString::FromUTF8(answer_));
        return id_;
    }

private:
    std::string answer_;
    int id_;
    SeenFileDialog* seen_;
};

// What the window showed while a download ran.
struct Watched {
    std::vector<int> bar;
    int lastWhileDownloading = -1;
    std::set<wxString> messages;
    std::set<wxString> status;
};

class WizardDownload : public testing::Test {
protected:
    void SetUp() override {
        boot = MakeSrec(sim.files, "Boot", {{0x0, 2048}}, 1);
        firm = MakeSrec(sim.files, "Main", {{0x10000, 8192}}, 2, "-address-length=3");
        sensor = MakeSrec(sim.files, "Sensor", {{0x0, 3072}}, 3);
    }

    // The instrument, then the window with the images named in its settings.
    void StartWizard(const Changes& changes = {}, std::vector<std::string> faults = {}) {
        sim::Options options = SimFixture::Fast();
        options.portDir = t.Ports().Path();
        options.faults = std::move(faults);
        sim.Start(options);
        Changes all = {{{"SourceName", "FileName2"}, firm.path},
                       {{"SourceName", "FileName3"}, sensor.path}};
        for (const auto& [key, value] : changes) all[key] = value;
        t.WriteSettings(all);
        ASSERT_TRUE(t.Start());
    }

    void Connect() {
        t.Click(IDC_START);
        ASSERT_EQ(t.View().Step(), STEP_SELECT_FILES) << t.View().Message()->GetLabel();
    }

    // Download with the confirmation answered OK.
    void Download() {
        std::vector<SeenBox> seen;
        wxTEST_DIALOG(t.Click(IDC_START), ExpectBox(wxID_OK, seen));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].message, Text(IDS_CONFIRM_TEXT));
    }

    // Handles the engine's messages one by one until the end has been shown
    // and recorded, watching the window in between.
    Watched WatchUntilFinished(int limitMs = 20000) {
        Watched w;
        WizardView& view = t.View();
        WaitUntil(
            [&] {
                if (view.Step() == STEP_FINISHED && !view.IsBusy()) return true;
                wxTheApp->ProcessPendingEvents();
                const int value = view.ProgressBar()->GetValue();
                w.bar.push_back(value);
                if (view.Step() == STEP_DOWNLOADING) w.lastWhileDownloading = value;
                w.messages.insert(view.Message()->GetLabel());
                w.status.insert(t.StatusText());
                return false;
            },
            std::chrono::milliseconds(limitMs), std::chrono::microseconds(200));
        w.bar.push_back(view.ProgressBar()->GetValue());
        Pump();
        return w;
    }

    std::vector<std::string> Commands() const {
        std::vector<std::string> commands;
        for (const char c : sim.Commands()) commands.emplace_back(1, c);
        return commands;
    }

    // The commands once the instrument has seen the window let go of the port:
    // by then it has read every byte the window wrote.
    std::vector<std::string> CommandsAfterClose() {
        const std::size_t closes = sim.Count("host-close");
        t.View().ClosePort();
        EXPECT_TRUE(PumpUntil([&] { return sim.Count("host-close") > closes; }, 3000));
        return Commands();
    }

    void ExpectFinished(bool success) {
        WizardView& view = t.View();
        EXPECT_EQ(view.Step(), STEP_FINISHED);
        EXPECT_EQ(view.ProgressBar()->GetValue(), 1000);
        // What GTK draws, not only what wxWidgets keeps.
        EXPECT_EQ(gtk_progress_bar_get_fraction(view.ProgressBar()->GetHandle()), 1.0);
        EXPECT_FALSE(view.Notice()->IsBlinking());
        EXPECT_EQ(view.Notice()->GetLabel(),
                  Text(success ? IDS_NORMAL_TERMINATION : IDS_ABNORMAL_TERMINATION));
        EXPECT_EQ(view.Notice()->TextColor(), success ? kBlack : kRed);
        EXPECT_EQ(view.Message()->TextColor(), success ? kBlack : kRed);
        EXPECT_EQ(t.Control<wxButton>(IDC_START).GetLabel(), "Exit");
        EXPECT_TRUE(t.Control<wxButton>(IDC_START).IsEnabled());
        EXPECT_FALSE(t.Control<wxButton>(IDC_BACK).IsEnabled());
        EXPECT_TRUE(view.ExitEnabled());
        EXPECT_TRUE(t.Frame().IsCloseEnabled());
        EXPECT_EQ(t.StatusText(), "Ready");
    }

    std::string IniText() const { return ReadFile(t.IniPath()); }

    // The one record the history holds.
    HistoryRecord OnlyRecord() {
        const HistoryRead read = ReadHistory(t.HistoryPath());
        EXPECT_EQ(read.contents.skipped, 0);
        EXPECT_EQ(read.contents.records.size(), 1u);
        return read.contents.records.empty() ? HistoryRecord{} : read.contents.records[0];
    }

    // The instrument outlives the window; the window's port folder is the one
    // in use (made last).
    SimFixture sim;
    WizardTest t;
    SrecImage boot, firm, sensor;
};

// One target as the settings choose it; three with a box ticked and a file
// chosen in the dialog.
TEST_F(WizardDownload, OneTargetEndsNormallyAndSavesTheSettings) {
    StartWizard();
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
    }));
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
    EXPECT_EQ(t.Control<wxCheckBox>(IDC_CHECK_MAIN).GetLabel(),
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
    std::vector<SeenBox> seen;
    wxTEST_DIALOG(t.Click(IDC_START), ExpectBox(wxID_OK, seen), ExpectBox(wxID_OK, seen));

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].message.StartsWith("[Firm]")) << seen[1].message;
    EXPECT_TRUE(seen[1].message.Contains(bad + ", line ")) << seen[1].message;
    EXPECT_TRUE(seen[1].message.Contains("Nothing has been sent")) << seen[1].message;
    WizardView& view = t.View();
    EXPECT_EQ(view.Step(), STEP_SELECT_FILES);
    EXPECT_EQ(t.Control<wxButton>(IDC_START).GetLabel(), "Download");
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
    EXPECT_EQ(t.View().Message()->GetLabel(), "Upgrade has failed. (-1)");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, Text(IDS_WORKER_NOT_STARTED));
    EXPECT_EQ(CommandsAfterClose(), (std::vector<std::string>{"1", "9"}));
    const HistoryRecord r = OnlyRecord();
    EXPECT_EQ(r.result, PROTO_SEND_FAILED);
    EXPECT_EQ(r.message, "Abnormal termination. Upgrade has failed. (-1)");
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
    EXPECT_EQ(r.result, PROTO_SEND_FAILED);
    EXPECT_EQ(r.message, "Abnormal termination. Upgrade has failed. (-1)");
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

TEST_F(WizardDownload, TargetRows) {
    const std::string upper = sim.files / "FW.MOT";
    std::ofstream(upper) << sensor.mot;
    StartWizard({{{"ExtName", "ext3"}, "bin"}});
    Connect();
    auto& download = t.Control<wxButton>(IDC_START);

    // The dialog: the target's extension first, any case; the current file
    // preselected; only existing files.
    SeenFileDialog seen;
    wxTEST_DIALOG(t.Click(IDC_BROWSE_MAIN), ExpectFileDialog("", wxID_CANCEL, seen));
    EXPECT_TRUE(seen.wildcard.StartsWith("mot Files(*.mot)|")) << seen.wildcard;
    EXPECT_TRUE(seen.wildcard.Contains("|All Files(*.*)|")) << seen.wildcard;
    EXPECT_EQ(seen.filterIndex, 0);
    EXPECT_EQ(seen.path, wxString::FromUTF8(firm.path));
    EXPECT_TRUE(seen.style & wxFD_OPEN);
    EXPECT_TRUE(seen.style & wxFD_FILE_MUST_EXIST);
    EXPECT_EQ(seen.firstFilterShows, (std::vector<std::string>{"FW.MOT", "fw.mot", "Fw.Mot"}));
    // Cancel changed nothing.
    EXPECT_EQ(t.Control<wxStaticText>(IDC_PATH_MAIN).GetLabelText(), firm.path);

    wxTEST_DIALOG(t.Click(IDC_BROWSE_INT), ExpectFileDialog("", wxID_CANCEL, seen));
    EXPECT_TRUE(seen.wildcard.StartsWith("bin Files(*.bin)|")) << seen.wildcard;
    EXPECT_EQ(seen.firstFilterShows, (std::vector<std::string>{"fw.bin"}));

    // A file for an unchecked target: shown, still unchecked.
    wxTEST_DIALOG(t.Click(IDC_BROWSE_INT), ExpectFileDialog(upper, wxID_OK, seen));
    EXPECT_EQ(t.Control<wxStaticText>(IDC_PATH_INT).GetLabelText(), upper);
    EXPECT_FALSE(t.Control<wxCheckBox>(IDC_CHECK_INT).GetValue());
    EXPECT_EQ(t.View().Settings().selectedMask, 2u);

    // No target: no Download; any one brings it back.
    t.Tick(IDC_CHECK_MAIN, false);
    EXPECT_FALSE(download.IsEnabled());
    EXPECT_EQ(t.View().Settings().selectedMask, 0u);
    t.Tick(IDC_CHECK_INT, true);
    EXPECT_TRUE(download.IsEnabled());
    EXPECT_EQ(t.View().Settings().selectedMask, 4u);

    // The sensor alone goes, from the chosen file.
    Download();
    WatchUntilFinished();
    ExpectFinished(true);
    EXPECT_EQ(ReadFile(sim.FlashFile(2, "bin")), sensor.bin);
    EXPECT_FALSE(FileExists(sim.FlashFile(1, "bin")));
    EXPECT_EQ(ReadSetting(t.IniPath(), "SourceName", "FileName3", ""), upper);
    EXPECT_EQ(ReadSetting(t.IniPath(), "CheckData", "check2", ""), "0");
}

// New and Open on the finished step give the first step as at start-up: rows
// that can be ticked again, the usual colours, an empty bar and the selection
// the boxes show.
TEST_F(WizardDownload, NewAndOpenAfterTheEndStartAfresh) {
    StartWizard({}, {"erase-no-complete"});
    WizardView& view = t.View();
    const ColorRef normal = view.Message()->TextColor();
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "Open" : "New");
        if (view.Step() == STEP_CONNECT) Connect();
        Download();
        std::vector<SeenBox> seen;
        wxTEST_DIALOG(WatchUntilFinished(), ExpectBox(wxID_OK, seen));
        ExpectFinished(false);

        if (open) {
            wxTEST_DIALOG(t.Command(ID_FILE_OPEN),
                          wxExpectModal<wxFileDialog>(t.IniPath(), wxID_OK));
        } else {
            t.Command(ID_FILE_NEW);
        }
        EXPECT_EQ(view.Step(), STEP_CONNECT);
        EXPECT_EQ(t.Control<wxButton>(IDC_START).GetLabel(), "Start");
        EXPECT_EQ(view.Message()->GetLabel(), Text(IDS_MESSAGE_CONNECT));
        EXPECT_EQ(view.Message()->TextColor(), normal);
        EXPECT_EQ(view.Notice()->TextColor(), normal);
        EXPECT_TRUE(view.Notice()->IsBlinking());
        EXPECT_EQ(view.ProgressBar()->GetValue(), 0);
        EXPECT_FALSE(t.View().PortOpen());

        Connect();
        // Offered rows can be changed again; the one not offered stays greyed.
        for (int id : {IDC_CHECK_BOOT, IDC_CHECK_MAIN, IDC_CHECK_INT, IDC_BROWSE_BOOT,
                       IDC_BROWSE_MAIN, IDC_BROWSE_INT})
            EXPECT_TRUE(view.Form()->FindWindow(id)->IsEnabled()) << id;
        EXPECT_FALSE(t.Control<wxCheckBox>(IDC_CHECK_EXT).IsEnabled());
        // Download follows the boxes that show.
        EXPECT_TRUE(t.Control<wxCheckBox>(IDC_CHECK_MAIN).GetValue());
        EXPECT_TRUE(t.Control<wxButton>(IDC_START).IsEnabled());
        t.Tick(IDC_CHECK_MAIN, false);
        EXPECT_FALSE(t.Control<wxButton>(IDC_START).IsEnabled());
        t.Tick(IDC_CHECK_MAIN, true);
        EXPECT_TRUE(t.Control<wxButton>(IDC_START).IsEnabled());
    }
}

// Every caption, label and button text fits its control at every step, and a
// path too long for its field is there in full as a tool tip.
TEST_F(WizardDownload, EveryTextFitsItsControl) {
    const std::filesystem::path deep =
        std::filesystem::path(sim.files / "a folder with a long name") / "and another one below it";
    std::filesystem::create_directories(deep);
    const std::string longPath = (deep / "MainFirmware-release-candidate.mot").string();
    std::ofstream(longPath) << firm.mot;
    StartWizard({{{"SourceName", "FileName2"}, longPath}});
    WizardView& view = t.View();
    wxWindow& form = *view.Form();
    auto expectAllFit = [&](const char* step) {
        Pump();
        const std::vector<std::string> clipped = ClippedTexts(form);
        EXPECT_TRUE(clipped.empty()) << step << ":\n" << testing::PrintToString(clipped);
        // Nothing lies outside the form, and the form inside the frame.
        for (wxWindow* child : form.GetChildren()) {
            const wxRect r = child->GetRect();
            EXPECT_LE(r.GetRight(), form.GetClientSize().x) << step << " " << child->GetId();
            EXPECT_LE(r.GetBottom(), form.GetClientSize().y) << step << " " << child->GetId();
        }
    };
    expectAllFit("first step");
    for (int id : {IDS_CANNOT_CONNECT, IDS_ALREADY_OPEN, IDS_CANNOT_SEND, IDS_CANNOT_RECEIVE}) {
        view.ShowError(IDC_MESSAGE, id);
        expectAllFit(LoadStringResource(id).c_str());
    }
    view.ResetToConnectStep();

    Connect();
    expectAllFit("file choice");
    auto& path = t.Control<wxStaticText>(IDC_PATH_MAIN);
    ASSERT_NE(path.GetToolTip(), nullptr);
    EXPECT_EQ(path.GetToolTip()->GetTip(), longPath);
    EXPECT_EQ(t.Control<wxStaticText>(IDC_PATH_BOOT).GetToolTip(), nullptr);  // Bootloader.mot

    Download();
    expectAllFit("download");
    WatchUntilFinished();
    ExpectFinished(true);
    expectAllFit("finished");
    EXPECT_EQ(ReadFile(sim.FlashFile(1, "bin")), firm.bin);
}

// When the confirmation is asked, and that automatic mode goes on by itself.
struct ConfirmCase {
    const char* type;
    const char* queryMode;
    const char* check2;
    int asksAtStart;     // boxes before connecting
    int asksAtDownload;  // boxes when Download is pressed
};

void PrintTo(const ConfirmCase& c, std::ostream* out) {
    *out << "Type=" << c.type << " QueryMode=" << c.queryMode << " check2=" << c.check2;
}

class ConfirmRule : public WizardDownload, public testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmRule, AsksOnlyWhereTheModeSays) {
    const ConfirmCase& c = GetParam();
    StartWizard({{{"mode", "Type"}, c.type},
                 {{"DownLoadMode", "QueryMode"}, c.queryMode},
                 {{"CheckData", "check2"}, c.check2}});
    WizardView& view = t.View();
    const bool automatic = std::string(c.type) == "0";
    const bool checked = std::string(c.check2) != "0";
    std::vector<SeenBox> seen;

    if (c.asksAtStart) {
        // Cancel: nothing happens, nothing is sent.
        wxTEST_DIALOG(t.Click(IDC_START), ExpectBox(wxID_CANCEL, seen));
        EXPECT_EQ(view.Step(), STEP_CONNECT);
        EXPECT_FALSE(view.PortOpen()) << "nothing can have been sent";
        EXPECT_TRUE(Commands().empty());
        wxTEST_DIALOG(t.Click(IDC_START), ExpectBox(wxID_OK, seen));
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].message, Text(IDS_CONFIRM_TEXT));
        EXPECT_EQ(seen[0].caption, Text(IDS_CONFIRM_CAPTION));
    } else {
        t.Click(IDC_START);
    }
    ASSERT_EQ(view.Step(), STEP_SELECT_FILES);

    if (automatic && checked) {
        // Straight on into the download, without another question.
        const std::size_t asked = seen.size();
        WatchUntilFinished();
        ExpectFinished(true);
        EXPECT_EQ(seen.size(), asked);
        return;
    }
    Pump();
    EXPECT_EQ(view.Step(), STEP_SELECT_FILES);
    EXPECT_EQ(t.Control<wxButton>(IDC_START).IsEnabled(), checked);
    if (c.asksAtDownload) {
        seen.clear();
        wxTEST_DIALOG(t.Click(IDC_START), ExpectBox(wxID_CANCEL, seen));
        EXPECT_EQ(seen.size(), 1u);
        EXPECT_EQ(view.Step(), STEP_SELECT_FILES);
    }
    if (automatic) {
        // Nothing was checked: ticking a target and Download go without a question.
        t.Tick(IDC_CHECK_MAIN, true);
        t.Click(IDC_START);
        EXPECT_EQ(view.Step(), STEP_DOWNLOADING);
        WatchUntilFinished();
        ExpectFinished(true);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ConfirmRule,
    testing::Values(ConfirmCase{"1", "1", "1", 0, 1},  // manual ignores QueryMode
                    ConfirmCase{"1", "0", "0", 0, 0},
                    ConfirmCase{"0", "1", "1", 1, 0},   // automatic, asks first
                    ConfirmCase{"0", "0", "1", 0, 0},   // automatic, never asks
                    ConfirmCase{"0", "0", "0", 0, 0}),  // nothing checked: stops
    [](const testing::TestParamInfo<ConfirmCase>& info) {
        const ConfirmCase& c = info.param;
        return std::string(c.type[0] == '0' ? "Automatic" : "Manual") + "Query" + c.queryMode +
               "Check" + c.check2;
    });

}  // namespace
}  // namespace halvane::test
