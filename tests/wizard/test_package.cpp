// Release packages in the window, made by Python's zipfile and openssl: loaded
// at start or with the package button, they fill and lock the target rows, go
// into the instrument byte for byte, are checked against it before anything is
// erased, and are named in the confirmation and the record.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>

#include <filesystem>
#include <fstream>

#include "platform/sha256.h"
#include "res/resource.h"
#include "res/string_table.h"
#include "settings/end_text.h"
#include "settings/profile_file.h"
#include "tests/package_format/package_maker.h"
#include "tests/support/read_setting.h"
#include "tests/wizard/download_fixture.h"
#include "widgets/styled_label.h"

namespace halvane::test {
namespace {

class WizardPackage : public WizardDownload {
protected:
    void SetUp() override {
        WizardDownload::SetUp();
        MakeKeyPair(secrets, "release");
        // The bench trusts the release key: "keys" beside the settings file.
        std::filesystem::create_directory(t.Dir() / "keys");
        std::filesystem::copy_file(secrets / "release.pem", t.Dir() / "keys" / "release.pem");
    }

    // A package of the main firmware and the internal sensor for `model`,
    // signed by the release key unless `key` is empty.
    std::string MakePackage(const std::string& model = "QZ305",
                            const std::string& key = "release") const {
        const PackageEntry main{"MainFirmware.mot", firm.mot};
        const PackageEntry intSensor{"InternalSensor.mot", sensor.mot};
        std::string manifest = ManifestFor({{"main", main}, {"int-sensor", intSensor}});
        const std::string ours = "\"model\": \"QZ305\"";
        manifest.replace(manifest.find(ours), ours.size(), "\"model\": \"" + model + "\"");
        const std::string out = secrets / (model + key + ".hvpkg");
        WritePackage(secrets, out, manifest, {main, intSensor}, key);
        return out;
    }

    // Starts with the package loaded from the command line, answering the
    // boxes shown at start.
    void StartWithPackage(const std::string& package, const Changes& changes = {},
                          std::vector<SeenBox>* boxes = nullptr) {
        std::vector<SeenBox> seen;
        const std::vector<std::string> arguments = {"--package", package, t.IniPath()};
        if (boxes) {
            wxTEST_DIALOG(StartWizard(changes, {}, arguments), ExpectBox(wxID_OK, *boxes));
        } else {
            StartWizard(changes, {}, arguments);
        }
    }

    // The rows while a package is loaded: its images, nothing to change.
    void ExpectPackageRows() {
        for (const auto& [check, path, ticked, file] :
             {std::tuple{IDC_CHECK_BOOT, IDC_PATH_BOOT, false, ""},
              std::tuple{IDC_CHECK_MAIN, IDC_PATH_MAIN, true, "MainFirmware.mot"},
              std::tuple{IDC_CHECK_INT, IDC_PATH_INT, true, "InternalSensor.mot"},
              std::tuple{IDC_CHECK_EXT, IDC_PATH_EXT, false, ""}}) {
            EXPECT_EQ(t.Control<wxCheckBox>(check).GetValue(), ticked) << check;
            EXPECT_EQ(t.Control<wxStaticText>(path).GetLabelText(), file) << path;
        }
        for (const TargetControls& row : kTargetControls) {
            for (int id : {row.check, row.browse, row.path})
                EXPECT_FALSE(t.Control<wxWindow>(id).IsEnabled()) << id;
        }
        EXPECT_EQ(t.Control<wxButton>(IDC_PACKAGE).GetLabelText(), "Unload package");
    }

    std::string PackageLabel() const {
        return t.Control<wxStaticText>(IDC_PACKAGE_INFO).GetLabelText().utf8_string();
    }

    TempFolder secrets;  // the release engineer's
};

TEST_F(WizardPackage, APackageFromTheCommandLineGoesInByteForByteAndIsRecorded) {
    const std::string package = MakePackage();
    StartWithPackage(package);
    Connect();
    ExpectPackageRows();
    const std::string signedBy = KeyFingerprint(secrets, secrets / "release.pem");
    EXPECT_EQ(PackageLabel(), "Package: QZ305 release 2.4.0, signed by " + signedBy);
    Pump();
    const std::vector<std::string> clipped = ClippedTexts(*t.View().Form());
    EXPECT_TRUE(clipped.empty()) << testing::PrintToString(clipped);

    std::vector<SeenBox> seen;
    wxTEST_DIALOG(t.Click(IDC_START), ExpectBox(wxID_OK, seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(
        seen[0].message.Contains("\nPackage: QZ305 release 2.4.0, signed by " + signedBy + "\n"))
        << seen[0].message;
    EXPECT_TRUE(seen[0].message.EndsWith(": MainFirmware.mot\n" +
                                         t.Control<wxCheckBox>(IDC_CHECK_INT).GetLabelText() +
                                         ": InternalSensor.mot"))
        << seen[0].message;
    WatchUntilFinished();

    ExpectFinished(true);
    EXPECT_EQ(ReadFile(sim.FlashFile(1, "bin")), firm.bin);
    EXPECT_EQ(ReadFile(sim.FlashFile(2, "bin")), sensor.bin);
    const HistoryRecord record = OnlyRecord();
    EXPECT_EQ(record.result, 0);
    ASSERT_TRUE(record.package.has_value());
    EXPECT_EQ(*record.package, (HistoryPackage{.name = "QZ305 release",
                                               .version = "2.4.0",
                                               .sha256 = Sha256Hex(ReadFile(package)),
                                               .key = signedBy}));
    ASSERT_EQ(record.targets.size(), 2u);
    EXPECT_EQ(record.targets[0].file, "MainFirmware.mot");
    EXPECT_EQ(record.targets[0].sha256, Sha256Hex(firm.mot));
    EXPECT_EQ(record.targets[1].file, "InternalSensor.mot");
    // The settings keep their own choices: the package is not one of them.
    EXPECT_EQ(ReadSetting(t.IniPath(), "SourceName", "FileName2", ""), firm.path);
    EXPECT_EQ(ReadSetting(t.IniPath(), "CheckData", "check3", ""), "0");
}

// The button: a file that is no package is refused and changes nothing; a
// package fills the rows; unloading it gives the files back.
TEST_F(WizardPackage, ThePackageButtonLoadsAndUnloads) {
    const std::string package = MakePackage("QZ305", "");
    const std::string notPackage = (secrets / "notes.hvpkg");
    std::ofstream(notPackage) << "not a zip archive";
    StartWizard();
    Connect();
    wxButton& button = t.Control<wxButton>(IDC_PACKAGE);
    EXPECT_EQ(button.GetLabel(), wxString::FromUTF8("&Package\u2026"));
    // Its letter is no other control's on this step.
    wxString letters;
    for (wxWindow* child : t.View().Form()->GetChildren()) {
        const wxString label = child->GetLabel();
        const size_t amp = label.find('&');
        if (!child->IsShown() || amp == wxString::npos || amp + 1 >= label.size()) continue;
        const wxString letter = wxString(label[amp + 1]).Lower();
        EXPECT_EQ(letters.find(letter), wxString::npos) << label;
        letters += letter;
    }

    std::vector<SeenBox> boxes;
    SeenFileDialog dialog;
    wxTEST_DIALOG(t.Click(IDC_PACKAGE), ExpectFileDialog(notPackage, wxID_OK, dialog),
                  ExpectBox(wxID_OK, boxes));
    EXPECT_EQ(dialog.title, "Choose a release package");
    EXPECT_TRUE(dialog.wildcard.StartsWith("hvpkg Files(*.hvpkg)|")) << dialog.wildcard;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].message.StartsWith("The package " + notPackage + " is not a release "))
        << boxes[0].message;
    EXPECT_FALSE(t.View().Package());
    EXPECT_EQ(t.Control<wxStaticText>(IDC_PATH_MAIN).GetLabelText(), firm.path);
    EXPECT_TRUE(t.Control<wxCheckBox>(IDC_CHECK_MAIN).IsEnabled());

    wxTEST_DIALOG(t.Click(IDC_PACKAGE), ExpectFileDialog(package, wxID_OK, dialog));
    ExpectPackageRows();
    EXPECT_EQ(PackageLabel(), "Package: QZ305 release 2.4.0, unsigned");
    EXPECT_TRUE(t.Control<wxButton>(IDC_START).IsEnabled());

    t.Click(IDC_PACKAGE);
    EXPECT_FALSE(t.View().Package());
    EXPECT_EQ(PackageLabel(), "");
    EXPECT_EQ(button.GetLabel(), wxString::FromUTF8("&Package\u2026"));
    EXPECT_EQ(t.Control<wxStaticText>(IDC_PATH_MAIN).GetLabelText(), firm.path);
    EXPECT_TRUE(t.Control<wxCheckBox>(IDC_CHECK_MAIN).GetValue());
    EXPECT_FALSE(t.Control<wxCheckBox>(IDC_CHECK_INT).GetValue());
    for (int id : {IDC_CHECK_MAIN, IDC_BROWSE_MAIN, IDC_PATH_MAIN})
        EXPECT_TRUE(t.Control<wxWindow>(id).IsEnabled()) << id;
}

// After identification, before any erase: the instrument stays at its menu
// and the end screen says why.
TEST_F(WizardPackage, APackageForAnotherModelEndsWithNothingErased) {
    StartWithPackage(MakePackage("QZ999"));
    Connect();
    Download();
    std::vector<SeenBox> seen;
    wxTEST_DIALOG(WatchUntilFinished(), ExpectBox(wxID_OK, seen));

    ExpectFinished(false);
    const std::string says = "This package is for QZ999; the instrument is a QZ305.";
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].message.Contains(says)) << seen[0].message;
    EXPECT_EQ(t.View().Message()->GetLabel(), "Upgrade has failed. (-11)");
    const wxString reason = t.View().Reason()->GetLabel();
    EXPECT_TRUE(reason.StartsWith(says)) << reason;
    EXPECT_TRUE(reason.EndsWith(ExplainResult(-11).advice)) << reason;
    EXPECT_EQ(CommandsAfterClose(), (std::vector<std::string>{"1", "9"}));
    EXPECT_EQ(sim.Count("image"), 0u);
    const HistoryRecord record = OnlyRecord();
    EXPECT_EQ(record.result, -11);
    EXPECT_TRUE(record.package.has_value());
}

// A bench that takes signed packages only: an unsigned package is refused at
// start, with the window open, and loose files are refused at Download.
TEST_F(WizardPackage, ABenchThatRequiresSigningRefusesUnsignedPackagesAndLooseFiles) {
    const std::string unsignedPackage = MakePackage("QZ305", "");
    std::vector<SeenBox> boxes;
    StartWithPackage(unsignedPackage, {{{"Package", "RequireSigned"}, "1"}}, &boxes);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].message.StartsWith("The package " + unsignedPackage + " is not signed"))
        << boxes[0].message;
    EXPECT_TRUE(boxes[0].message.Contains("requires signed packages")) << boxes[0].message;
    EXPECT_FALSE(t.View().Package());
    Connect();
    EXPECT_EQ(t.Control<wxStaticText>(IDC_PATH_MAIN).GetLabelText(), firm.path);

    boxes.clear();
    wxTEST_DIALOG(t.Click(IDC_START), ExpectBox(wxID_OK, boxes));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].message.StartsWith(
        "Image files that come in no release package are refused: " + t.IniPath() +
        " takes signed packages only ([Package] RequireSigned=1)."))
        << boxes[0].message;
    EXPECT_EQ(t.View().Step(), STEP_SELECT_FILES);
    EXPECT_EQ(CommandsAfterClose(), (std::vector<std::string>{"1", "9"}));
}

}  // namespace
}  // namespace halvane::test
