// The target rows on the file choice: the file dialog of each (the target's
// extension first, the current file preselected, only existing files), a file
// chosen for an unchecked target, Download only with a target ticked, and the
// chosen file sent and saved.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/stattext.h>

#include <fstream>

#include "protocol/targets.h"
#include "res/resource.h"
#include "res/string_table.h"
#include "settings/upgrade_settings.h"
#include "tests/support/read_setting.h"
#include "tests/wizard/download_fixture.h"
#include "widgets/styled_label.h"

namespace halvane::test {
namespace {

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
    EXPECT_EQ(t.View().Notice()->GetLabel(), Text(IDS_NOTICE_SELECT));

    // A file that is not there (gone since the dialog listed it): the row is
    // marked with the reason, and the notice and the status bar say so.
    const std::string gone = sim.files / "Gone.mot";
    wxTEST_DIALOG(t.Click(IDC_BROWSE_MAIN), ExpectFileDialog(gone, wxID_OK, seen));
    auto& mainPath = t.Control<wxStaticText>(IDC_PATH_MAIN);
    EXPECT_EQ(mainPath.GetLabelText(), gone);
    EXPECT_EQ(mainPath.GetToolTipText(), wxString::FromUTF8(*t.View().FileProblem(TARGET_MAIN)));
    EXPECT_TRUE(mainPath.GetToolTipText().StartsWith(gone + ": cannot be opened"));
    EXPECT_EQ(mainPath.GetForegroundColour().Red(), 0xFF) << "marked in red";
    EXPECT_EQ(t.View().Notice()->GetLabel(), "MainFirm File Name: the file cannot be used.");
    EXPECT_EQ(t.View().Notice()->TextColor(), kRed);
    EXPECT_EQ(t.StatusText(), mainPath.GetToolTipText());
    // The right one clears the mark.
    wxTEST_DIALOG(t.Click(IDC_BROWSE_MAIN), ExpectFileDialog(firm.path, wxID_OK, seen));
    EXPECT_FALSE(t.View().FileProblem(TARGET_MAIN));
    EXPECT_EQ(t.View().Notice()->GetLabel(), Text(IDS_NOTICE_SELECT));
    EXPECT_EQ(t.View().Notice()->TextColor(), kBlack);
    EXPECT_EQ(t.StatusText(), "Ready");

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

}  // namespace
}  // namespace halvane::test
