// The window program's frame and document: start-up, caption, status bar,
// the File and View commands, and the Help menu's About box.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

#include <filesystem>
#include <fstream>

#include "res/resource.h"
#include "res/string_table.h"
#include "settings/upgrade_settings.h"
#include "tests/wizard/wizard_fixture.h"
#include "widgets/about_dialog.h"
#include "widgets/styled_label.h"

namespace halvane::test {
namespace {

TEST(WizardStartup, MissingSettingsFileEndsWithItsMessage) {
    WizardTest t;  // no settings file written
    std::vector<SeenBox> seen;
    bool up = true;
    wxTEST_DIALOG(up = t.Start(), ExpectBox(wxID_OK, seen), ExpectBox(wxID_OK, seen));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].message.StartsWith(Text(IDS_NO_SETTINGS_FILE)));
    EXPECT_EQ(seen[0].caption, "Halvane");
    EXPECT_TRUE(seen[0].style & wxICON_EXCLAMATION);
    // The same argument names the document, which cannot be opened either.
    EXPECT_EQ(seen[1].message, wxString::FromUTF8(t.IniPath()) + " was not found.");
    EXPECT_FALSE(up);
    EXPECT_TRUE(t.App().QuitPosted());
}

// "halvane site.ini" started from another folder: the file found beside the
// program is the one loaded, opened as the document and named.
TEST(WizardStartup, ARelativeSettingsFileIsTheOneBesideTheProgram) {
    WizardTest t;
    const std::string name = "relative-" + std::to_string(::getpid()) + ".ini";
    const std::string beside =
        (std::filesystem::path(ApplicationFilePath()).parent_path() / name).string();
    struct Remove {
        std::string path;
        ~Remove() { std::filesystem::remove(path); }
    } remove{beside};
    WriteDefaultSettings(beside);
    WriteSetting(beside, "Title", "Model", "Beside");
    struct InFolder {
        std::filesystem::path previous = std::filesystem::current_path();
        explicit InFolder(const std::filesystem::path& folder) {
            std::filesystem::current_path(folder);
        }
        ~InFolder() { std::filesystem::current_path(previous); }
    };

    NoDialog none;
    {
        const InFolder elsewhere(t.Dir());
        ASSERT_TRUE(t.Start({name}));
    }
    EXPECT_EQ(none.Shown(), 0);
    EXPECT_EQ(t.View().Settings().iniPath, beside);
    EXPECT_EQ(t.View().GetDocument()->GetFilename().utf8_string(), beside);
    EXPECT_EQ(t.Frame().GetTitle(), "Beside - Halvane");
}

TEST(WizardStartup, InvalidSettingsFileEndsWithItsMessage) {
    WizardTest t;
    t.WriteSettings({{{"Version", "Maker"}, "SOMEONE ELSE"}});
    std::vector<SeenBox> seen;
    wxTEST_DIALOG(t.Start(), ExpectBox(wxID_OK, seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].message.StartsWith(Text(IDS_SETTINGS_NOT_CORRECT)));
    EXPECT_TRUE(t.App().QuitPosted());
    EXPECT_TRUE(PumpUntil([] { return TheApp().MainFrame() == nullptr; }, 2000));
}

TEST(WizardStartup, CaptionStatusBarAndRecentFile) {
    WizardTest t;
    t.WriteSettings();
    ASSERT_TRUE(t.Start());
    WizardFrame& frame = t.Frame();
    EXPECT_EQ(frame.GetTitle(), "QZ305 - Halvane");
    EXPECT_TRUE(frame.IsShown());
    wxStatusBar* bar = frame.GetStatusBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetFieldsCount(), 5);
    EXPECT_EQ(bar->GetStatusText(WizardFrame::PANE_MESSAGE), "Ready");

    frame.UpdateKeyIndicators(true, false, true);
    EXPECT_EQ(bar->GetStatusText(WizardFrame::PANE_CAPS), "CAP");
    EXPECT_EQ(bar->GetStatusText(WizardFrame::PANE_NUM), "");
    EXPECT_EQ(bar->GetStatusText(WizardFrame::PANE_SCRL), "SCRL");

    // View > Status Bar hides the bar and drops the check mark, and back.
    wxMenuBar* menus = frame.GetMenuBar();
    for (const bool shown : {false, true}) {
        t.Command(ID_VIEW_STATUS_BAR);
        menus->UpdateMenus();
        EXPECT_EQ(bar->IsShown(), shown);
        EXPECT_EQ(menus->IsChecked(WxId(ID_VIEW_STATUS_BAR)), shown);
    }

    // The file named on the command line is the first recent file at the end.
    t.Stop();
    std::ifstream config(WizardApp::ConfigFilePath());
    const std::string text((std::istreambuf_iterator<char>(config)), {});
    EXPECT_NE(text.find("Recent"), std::string::npos) << text;
    EXPECT_NE(text.find("File1=" + t.IniPath()), std::string::npos) << text;
}

TEST(WizardStartup, NewResetsTheViewAndExitCloses) {
    WizardTest t;
    t.WriteSettings();
    ASSERT_TRUE(t.Start());
    t.View().ClearMessages();
    t.Command(ID_FILE_NEW);
    EXPECT_EQ(t.Frame().GetTitle(), "QZ305 - Halvane");
    // No port is listed here: the first step says so.
    EXPECT_TRUE(t.View().Message()->GetLabel().StartsWith("No serial port is listed"));

    // Exit is available on the first step and closes the window.
    wxMenuBar* menus = t.Frame().GetMenuBar();
    menus->UpdateMenus();
    EXPECT_TRUE(menus->IsEnabled(WxId(ID_APP_EXIT)));
    // While the frame's Close is unavailable, a close request is refused.
    t.Frame().EnableClose(false);
    EXPECT_FALSE(t.Frame().Close());
    Pump();
    ASSERT_NE(TheApp().MainFrame(), nullptr);
    ASSERT_NE(TheApp().View(), nullptr);  // the document and its view are still open
    t.Frame().EnableClose(true);
    t.Command(ID_APP_EXIT);
    EXPECT_TRUE(PumpUntil([] { return TheApp().MainFrame() == nullptr; }, 2000));
}

TEST(WizardStartup, SaveNeverWritesOverAnExistingFile) {
    WizardTest t;
    t.WriteSettings();
    const auto before = std::filesystem::file_size(t.IniPath());
    ASSERT_TRUE(t.Start());
    // The document is the settings file: Save leaves it as it is, with no dialog.
    t.Command(ID_FILE_SAVE);
    EXPECT_EQ(std::filesystem::file_size(t.IniPath()), before);

    // A new name gets an empty file; an existing one stays as it was.
    const std::string fresh = (t.Dir() / "fresh.document").string();
    wxDocument* document = t.View().GetDocument();
    EXPECT_TRUE(document->OnSaveDocument(wxString::FromUTF8(fresh)));
    ASSERT_TRUE(std::filesystem::exists(fresh));
    EXPECT_EQ(std::filesystem::file_size(fresh), 0u);
    const std::string other = (t.Dir() / "other.txt").string();
    { std::ofstream(other) << "keep me"; }
    EXPECT_TRUE(document->OnSaveDocument(wxString::FromUTF8(other)));
    EXPECT_EQ(std::filesystem::file_size(other), 7u);
}

// Records the two lines of the About box.
class ExpectAbout : public wxExpectModalBase<AboutDialog, ExpectAbout> {
public:
    explicit ExpectAbout(std::vector<wxString>& lines) : lines_(&lines) {}

protected:
    int OnInvoked(AboutDialog* dialog) const override {
        lines_->push_back(dialog->VersionLine());
        lines_->push_back(dialog->CopyrightLine());
        return wxID_OK;
    }

private:
    std::vector<wxString>* lines_;
};

TEST(AboutBox, HelpCommandShowsItModally) {
    WizardTest t;
    t.WriteSettings();
    ASSERT_TRUE(t.Start());
    std::vector<wxString> lines;
    wxTEST_DIALOG(t.Command(ID_APP_ABOUT), ExpectAbout(lines));
    // The tests' own folder has no file named halvane.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Lodestrel Version 1.0");
}

}  // namespace
}  // namespace halvane::test
