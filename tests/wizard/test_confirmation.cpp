// The confirmation before a download, in the manual and the automatic mode.
#include <gtest/gtest.h>
#include <wx/button.h>

#include <ostream>
#include <string>

#include "res/resource.h"
#include "res/string_table.h"
#include "tests/wizard/download_fixture.h"

namespace halvane::test {
namespace {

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
        // Before connecting: the question, the port and what is to be written.
        EXPECT_EQ(seen[0].message, Text(IDS_CONFIRM_TEXT) + "\n\nPort: " + view.PortName() +
                                       "\nMainFirm File Name: " + wxString::FromUTF8(firm.path));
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
