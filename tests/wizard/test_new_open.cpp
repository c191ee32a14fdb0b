// New and Open after a download: the first step as at start-up again.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>

#include "res/resource.h"
#include "res/string_table.h"
#include "tests/wizard/download_fixture.h"
#include "widgets/styled_label.h"

namespace halvane::test {
namespace {

// New and Open on the finished step give the first step as at start-up: rows
// that can be ticked again, the usual colours, an empty bar and the selection
// the boxes show.
TEST_F(WizardDownload, NewAndOpenAfterTheEndStartAfresh) {
    StartWizard({}, {"erase-no-complete"});
    WizardView& view = t.View();
    const wxColour normal = view.Message()->TextColor();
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
        EXPECT_EQ(t.Control<wxButton>(IDC_START).GetLabelText(), "Start");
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

}  // namespace
}  // namespace halvane::test
