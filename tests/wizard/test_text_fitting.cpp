// The texts of the window fit: every caption, label and button text at every
// step, and a path too long for its field in full as a tool tip.
#include <gtest/gtest.h>
#include <wx/stattext.h>
#include <wx/tooltip.h>

#include <filesystem>
#include <fstream>

#include "res/resource.h"
#include "res/string_table.h"
#include "tests/wizard/download_fixture.h"

namespace halvane::test {
namespace {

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
    // Bootloader.mot fits, and is not ticked: no tool tip.
    EXPECT_EQ(t.Control<wxStaticText>(IDC_PATH_BOOT).GetToolTip(), nullptr);

    Download();
    expectAllFit("download");
    WatchUntilFinished();
    ExpectFinished(true);
    expectAllFit("finished");
    EXPECT_EQ(ReadFile(sim.FlashFile(1, "bin")), firm.bin);
}

}  // namespace
}  // namespace halvane::test
