// Loading and saving the settings record over real files, also a file written
// on Windows with its texts in the code page.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "platform/code_page.h"
#include "res/string_table.h"
#include "settings/upgrade_settings.h"
#include "tests/settings/target_columns.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::Checks;
using test::Column;
using test::ReadIfPresent;
using test::ScopedEnv;
using test::SetChecks;
using test::TempFolder;

// Puts small settings files on disk, loads them into an UpgradeSettings record and checks both the
// text kept for a key and the value worked out from it; then changes the record, saves it and
// compares the file's bytes. The fixture's Load writes halvane.ini beside the application path and
// loads it without an argument. Its record is reused across the cases of a test, so a load must
// start afresh. The text here is the whole default file; the shorter one below holds just the
// [Version] section, and cases append their own sections to it.
const std::string kDefaultFile =
    "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n\n"
    "[Title]\nLabel=Halvane\nModel=QZ305\n\n"
    "[EndLabel]\nSuccess=Upgrade has completed successfully.\nError=Upgrade has failed.\n\n"
    "[mode]\nType=1\n\n"
    "[DownLoadMode]\nQueryMode=0\n\n"
    "[TargetNum]\nNum=4\n\n"
    "[SourceName]\nFileName1=Bootloader.mot\nFileName2=MainFirmware.mot\n"
    "FileName3=InternalSensor.mot\nFileName4=ExternalSensor.mot\n\n"
    "[ExtName]\next1=mot\next2=mot\next3=mot\next4=mot\n\n"
    "[CheckData]\ncheck1=0\ncheck2=1\ncheck3=0\ncheck4=0\n\n"
    "[CheckLabelName]\nLabelName1=Bootloader File Name\nLabelName2=MainFirm File Name\n"
    "LabelName3=IntSensor File Name\nLabelName4=ExtSensor File Name\n\n"
    "[TargetEnabled]\ntarget1=1\ntarget2=1\ntarget3=1\ntarget4=0\n\n"
    "[Timeout]\ntime1=30000\n\n"
    "[MotFile]\nFileReadSize=512\n";

const std::string kVersionOnly =
    "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n";

class SettingsTest : public ::testing::Test {
protected:
    std::string Ini() const { return dir.File("halvane.ini"); }
    std::string AppFile() const { return dir.File("halvane"); }

    // Overwrites the file and loads it into the same s: what an earlier call left in the record
    // must not show through.
    std::optional<SettingsLoadError> Load(const std::string& text) {
        dir.Write("halvane.ini", text);
        return LoadSettings(s, std::nullopt, AppFile());
    }

    // What a refused load must leave: the path, so that the file can still be named, and no
    // values. In the loops a valid case came before, so leftovers of it would be caught here.
    void ExpectNotLoaded() const {
        EXPECT_EQ(s.iniPath, Ini());
        EXPECT_FALSE(s.loaded);
        EXPECT_TRUE(s.maker.empty() && s.product.empty() && s.versionText.empty());
        EXPECT_EQ(Column(s, &TargetSettings::fileName), std::vector<std::string>(kTargetCount));
        EXPECT_EQ(Column(s, &TargetSettings::checkData), std::vector<std::string>(kTargetCount));
        EXPECT_EQ(s.selectedMask, 0u);
    }

    TempFolder dir;
    UpgradeSettings s;
};

TEST_F(SettingsTest, DefaultFileHoldsEverySectionAndKeyInOrder) {
    WriteDefaultSettings(Ini());
    EXPECT_EQ(ReadIfPresent(Ini()), kDefaultFile);
}

TEST_F(SettingsTest, MissingKeysTakeEveryDefault) {
    ASSERT_EQ(Load(kVersionOnly), std::nullopt);
    EXPECT_EQ(s.version, 100);
    EXPECT_EQ(s.titleLabel, "Halvane");
    EXPECT_EQ(s.model, "QZ305");
    EXPECT_EQ(s.targetNumText, "4");
    EXPECT_TRUE(s.loaded);
    EXPECT_EQ(s.typeText, "1");
    EXPECT_EQ(s.manualDownload, 1);
    EXPECT_EQ(s.queryModeText, "0");
    EXPECT_EQ(s.queryMode, 0);
    EXPECT_EQ(s.timeoutText, "30000");
    EXPECT_EQ(s.timeoutMs, 30000);
    EXPECT_EQ(s.fileReadSizeText, "512");
    EXPECT_EQ(s.fileReadSize, 512);
    EXPECT_EQ(Column(s, &TargetSettings::fileName),
              (std::vector<std::string>{"Bootloader.mot", "MainFirmware.mot", "InternalSensor.mot",
                                        "ExternalSensor.mot"}));
    EXPECT_EQ(Column(s, &TargetSettings::extName), (std::vector<std::string>(4, "mot")));
    EXPECT_EQ(Column(s, &TargetSettings::checkData),
              (std::vector<std::string>{"0", "1", "0", "0"}));
    EXPECT_EQ(Column(s, &TargetSettings::labelName),
              (std::vector<std::string>{"Bootloader File Name", "MainFirm File Name",
                                        "IntSensor File Name", "ExtSensor File Name"}));
    EXPECT_EQ(Column(s, &TargetSettings::enabledText),
              (std::vector<std::string>{"1", "1", "1", "0"}));
    EXPECT_EQ(Checks(s), (std::array<std::int32_t, 4>{0, 1, 0, 0}));
    // Bit n-1 stands for check n; check2 alone is 1, so the mask is 2.
    EXPECT_EQ(s.selectedMask, 2u);
    EXPECT_EQ(s.successText, "Upgrade has completed successfully.");
    // Equal here since the text is plain ASCII; a text in the code page is decoded for the label.
    EXPECT_EQ(s.successLabel, s.successText);
    EXPECT_EQ(s.errorText, "Upgrade has failed.");
    EXPECT_EQ(s.errorLabel, s.errorText);
    EXPECT_EQ(Column(s, &TargetSettings::displayPath), std::vector<std::string>(kTargetCount));
    // Loading never writes: the file is as it was.
    EXPECT_EQ(ReadIfPresent(Ini()), kVersionOnly);
    // The settings in use, printed, are the default file itself.
    EXPECT_EQ(FormatSettingsText(s), kDefaultFile);
}

TEST_F(SettingsTest, ValuesAsReadAndWhatTheyMean) {
    struct Case {
        const char* name;
        std::string body;
        std::function<void(const UpgradeSettings&)> check;
    };
    // Type is not judged by its number: 0abc and x0 both read as 0, yet x0 is manual. The time
    // does go by its number, so text without digits gives 0, and -5 is taken as it is.
    const Case cases[] = {
        {"Num other than 4 becomes 4", "[TargetNum]\nNum=2\n",
         [](const UpgradeSettings& r) {
             // 2 and 04 both end as the text 4. The number of targets is fixed, so the fourth is
             // read whatever Num says.
             EXPECT_EQ(r.targetNumText, "4");
             EXPECT_TRUE(r.loaded);
             // Every target is still read.
             EXPECT_EQ(r.targets[3].fileName, "ExternalSensor.mot");
         }},
        {"Num 04 is not exactly 4", "[TargetNum]\nNum=04\n",
         [](const UpgradeSettings& r) { EXPECT_EQ(r.targetNumText, "4"); }},
        {"any text but 0 is checked", "[CheckData]\ncheck1=yes\ncheck3=00\ncheck4=2\n",
         [](const UpgradeSettings& r) {
             // check1 and check3 are on because their text is not exactly 0, and check2 by its
             // default. check4=2 would be on too, but target4 is 0 by default, which turns it off.
             // Mask: 1 + 2 + 4 = 7.
             EXPECT_EQ(Checks(r), (std::array<std::int32_t, 4>{1, 1, 1, 0}));
             EXPECT_EQ(r.selectedMask, 0b0111u);
         }},
        {"a target not offered starts unchecked",
         "[CheckData]\ncheck2=1\ncheck4=1\n[TargetEnabled]\ntarget2=0\n",
         [](const UpgradeSettings& r) {
             // target2=0 overrides check2=1 and rewrites its text as well. check4=1 is turned off
             // in the same way by the default target4=0.
             EXPECT_EQ(r.targets[1].checkData, "0");
             EXPECT_EQ(Checks(r), (std::array<std::int32_t, 4>{0, 0, 0, 0}));
             EXPECT_EQ(r.selectedMask, 0u);
         }},
        {"Type 0abc is automatic", "[mode]\nType=0abc\n",
         [](const UpgradeSettings& r) { EXPECT_EQ(r.manualDownload, 0); }},
        {"Type x0 is manual", "[mode]\nType=x0\n",
         [](const UpgradeSettings& r) { EXPECT_EQ(r.manualDownload, 1); }},
        {"time1 without digits is 0", "[Timeout]\ntime1=soon\n",
         [](const UpgradeSettings& r) { EXPECT_EQ(r.timeoutMs, 0); }},
        {"time1 keeps its text", "[Timeout]\ntime1=30000ms\n",
         [](const UpgradeSettings& r) {
             // The text stays as written beside the number, so that a save does not turn 30000ms
             // into 30000.
             EXPECT_EQ(r.timeoutText, "30000ms");
             EXPECT_EQ(r.timeoutMs, 30000);
         }},
        {"time1 negative is kept", "[Timeout]\ntime1=-5\n",
         [](const UpgradeSettings& r) { EXPECT_EQ(r.timeoutMs, -5); }},
        {"an empty value takes the default", "[Title]\nLabel=\nModel=  \n",
         [](const UpgradeSettings& r) {
             EXPECT_EQ(r.titleLabel, "Halvane");
             EXPECT_EQ(r.model, "QZ305");
         }},
        {"long values are read whole",
         "[SourceName]\nFileName1=/" + std::string(300, 'd') + "/boot.mot\n",
         [](const UpgradeSettings& r) {
             EXPECT_EQ(r.targets[0].fileName, "/" + std::string(300, 'd') + "/boot.mot");
         }},
        {"quoted text keeps its blanks", "[EndLabel]\nSuccess=\" Done. \"\nError='Failed'\n",
         [](const UpgradeSettings& r) {
             // Blanks are trimmed from a bare value; a pair of quotes, double or single, keeps
             // those inside and is itself removed.
             EXPECT_EQ(r.successLabel, " Done. ");
             EXPECT_EQ(r.errorLabel, "Failed");
         }},
        {"QueryMode", "[DownLoadMode]\nQueryMode=1\n",
         [](const UpgradeSettings& r) { EXPECT_EQ(r.queryMode, 1); }},
        {"names in any case", "[motfile]\nfilereadsize=64\n[TIMEOUT]\nTIME1=5\n",
         [](const UpgradeSettings& r) {
             EXPECT_EQ(r.fileReadSize, 64);
             EXPECT_EQ(r.timeoutMs, 5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Load(kVersionOnly + c.body), std::nullopt);
        c.check(s);
    }
}

TEST_F(SettingsTest, NumbersFollowAtol) {
    // Leading blanks and one sign are taken, then digits up to the first other character: 1.9
    // gives 1, 0x10 gives 0, and "- 5" gives 0 because a blank follows the sign. Values out of
    // range stop at the ends of 32 bits: 2147483648 is one past INT_MAX and becomes INT_MAX. A
    // 64-bit long would hold it, so the limit has to be applied on purpose.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"", 0},
        {"abc", 0},
        {"0", 0},
        {"42", 42},
        {"  42", 42},
        {"\t-7", -7},
        {"+8", 8},
        {"12abc", 12},
        {"1.9", 1},
        {"- 5", 0},
        {"--5", 0},
        {"0x10", 0},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999", INT_MIN},
    };
    for (const auto& [text, number] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(SettingsNumber(text), number);
    }
}

TEST_F(SettingsTest, OnlyExactlyZeroIsUnchecked) {
    // No trimming and no number here: 00, a leading blank and the empty text all differ from 0 and
    // so count as checked.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"0", 0}, {"1", 1}, {"00", 1}, {"2", 1}, {"yes", 1}, {" 0", 1}, {"", 1},
    };
    for (const auto& [text, state] : cases) {
        SCOPED_TRACE(text);
        // Neither 0 nor 1, so a call that left it unset would fail every case.
        std::int32_t got = -1;
        CheckStateFromText(text, got);
        EXPECT_EQ(got, state);
    }
}

TEST_F(SettingsTest, FileMustBelongToThisApplication) {
    struct Case {
        const char* version;
        bool valid;
    };
    // Version is compared as a number, so 0100, 100abc and +100 pass as 100, while 1.0 reads as 1.
    // Maker and Product are compared exactly, case included. Blanks around a bare value are
    // dropped, but quotes keep the blank after Tool, and that file fails. An empty section passes,
    // because missing keys take the right defaults.
    const Case cases[] = {
        {"Maker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n", true},
        {"Maker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=0100\n", true},
        {"Maker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100abc\n", true},
        {"Maker = MERIDOXA \nproduct=QZ305 Upgrade Tool\nVERSION=+100\n", true},
        {"", true},
        {"Maker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=1.0\n", false},
        {"Maker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=99\n", false},
        {"Maker=meridoxa\nProduct=QZ305 Upgrade Tool\nVersion=100\n", false},
        {"Maker=MERIDOXA\nProduct=\"QZ305 Upgrade Tool \"\nVersion=100\n", false},
        {"Maker=MERIDOXA\nProduct=QZ305 upgrade tool\nVersion=100\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const auto error = Load(std::string("[Version]\n") + c.version + "[Title]\nLabel=X\n");
        EXPECT_EQ(!error.has_value(), c.valid);
        // The record itself must give the same answer, also after a refused load has emptied it.
        EXPECT_EQ(IsSettingsFileValid(s), c.valid);
        if (error) {
            EXPECT_EQ(error->stringId, IDS_SETTINGS_NOT_CORRECT);
            EXPECT_EQ(LoadStringResource(error->stringId),
                      "The initialization file is not correct. ");
            EXPECT_NE(error->detail.find(Ini()), std::string::npos) << error->detail;
            EXPECT_NE(error->detail.find("[Version]"), std::string::npos) << error->detail;
            ExpectNotLoaded();
            EXPECT_TRUE(s.titleLabel.empty());
        }
    }
}

// A chunk size the transfer cannot work with is refused; a larger one than it
// uses is held to the largest, and kept as written for the save.
TEST_F(SettingsTest, ChunkSizeIsAtLeast1AndHeldTo65536) {
    struct Case {
        const char* text;
        std::int32_t size;  // 0: refused
        bool noted;         // the value in use is not the one written
    };
    // 99999999999 first stops at INT_MAX and is then held to 65536, just as 65537 is. The text
    // none reads as 0 and is refused like 0 itself. The limits, 1 and 65536, pass without a note.
    const Case cases[] = {
        {"1", 1, false},        {"65536", 65536, false}, {"512abc", 512, false},
        {"65537", 65536, true}, {"100000", 65536, true}, {"99999999999", 65536, true},
        {"0", 0, false},        {"-1", 0, false},        {"none", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto error = Load(kVersionOnly + "[MotFile]\nFileReadSize=" + c.text + "\n");
        if (c.size != 0) {
            ASSERT_EQ(error, std::nullopt);
            EXPECT_EQ(s.fileReadSize, c.size);
            EXPECT_EQ(s.fileReadSizeText, c.text);
            const std::string note = FileReadSizeNote(s);
            EXPECT_EQ(!note.empty(), c.noted) << note;
            if (c.noted) {
                EXPECT_NE(note.find(std::string("FileReadSize ") + c.text), std::string::npos);
                EXPECT_NE(note.find("65536 bytes are sent at a time"), std::string::npos) << note;
            }
            continue;
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->stringId, IDS_SETTINGS_NOT_CORRECT);
        EXPECT_NE(error->detail.find("FileReadSize is \"" + std::string(c.text) + "\""),
                  std::string::npos)
            << error->detail;
        EXPECT_NE(error->detail.find("1 or more"), std::string::npos) << error->detail;
        ExpectNotLoaded();
        // The valid cases before set this to its default, so an empty text shows that the refused
        // load cleared the record.
        EXPECT_TRUE(s.timeoutText.empty());
    }
}

TEST_F(SettingsTest, SaveWritesEveryKeyInSaveOrder) {
    ASSERT_EQ(Load(kVersionOnly), std::nullopt);
    SetChecks(s, {1, 1, 0, 0});
    s.targets[0].fileName = "/home/user/fw/Boot v2.mot";
    SaveSettings(s);
    // The file held one section, so the others are added, each after a blank line. Their order is
    // that of the save and not of the default file: [TargetNum] comes straight after [Title], and
    // [EndLabel] after [CheckData]. The file name with a blank in it gets no quotes.
    const std::string expected =
        kVersionOnly +
        "\n[Title]\nLabel=Halvane\nModel=QZ305\n"
        "\n[TargetNum]\nNum=4\n"
        "\n[mode]\nType=1\n"
        "\n[Timeout]\ntime1=30000\n"
        "\n[MotFile]\nFileReadSize=512\n"
        "\n[DownLoadMode]\nQueryMode=0\n"
        "\n[CheckData]\ncheck1=1\ncheck2=1\ncheck3=0\ncheck4=0\n"
        "\n[EndLabel]\nSuccess=Upgrade has completed successfully.\nError=Upgrade has failed.\n"
        "\n[SourceName]\nFileName1=/home/user/fw/Boot v2.mot\nFileName2=MainFirmware.mot\n"
        "FileName3=InternalSensor.mot\nFileName4=ExternalSensor.mot\n"
        "\n[ExtName]\next1=mot\next2=mot\next3=mot\next4=mot\n"
        "\n[CheckLabelName]\nLabelName1=Bootloader File Name\nLabelName2=MainFirm File Name\n"
        "LabelName3=IntSensor File Name\nLabelName4=ExtSensor File Name\n"
        "\n[TargetEnabled]\ntarget1=1\ntarget2=1\ntarget3=1\ntarget4=0\n";
    EXPECT_EQ(ReadIfPresent(Ini()), expected);

    UpgradeSettings again;
    ASSERT_EQ(LoadSettings(again, std::nullopt, AppFile()), std::nullopt);
    EXPECT_EQ(Checks(again), Checks(s));
    EXPECT_EQ(Column(again, &TargetSettings::fileName), Column(s, &TargetSettings::fileName));
    EXPECT_EQ(again.selectedMask, 3u);
}

TEST_F(SettingsTest, SaveChangesOnlyWhatChanged) {
    // Full of things a save must leave alone: a comment, \r\n line ends, an unknown key and
    // section, uneven blanks, quotes and 30000ms. The keys that a save writes are all present, so
    // nothing is added.
    const std::string before =
        "; Settings for the QZ305 upgrade\r\n"
        "[Version]\r\nMaker=MERIDOXA\r\nProduct = QZ305 Upgrade Tool\r\nVersion=100\r\n"
        "\r\n[Title]\r\nLabel=\"Halvane \"\r\nModel=QZ305\r\nColour=blue\r\n"
        "\r\n[Dealer]\r\nName=Somebody\r\n"
        "\r\n[EndLabel]\r\nSuccess=Done.\r\nError=Failed.\r\n"
        "[mode]\r\nType=1\r\n[DownLoadMode]\r\nQueryMode=0\r\n[TargetNum]\r\nNum=2\r\n"
        "[SourceName]\r\nFileName1=C:\\fw\\boot.mot\r\nFileName2=main.mot\r\n"
        "FileName3=int.mot\r\nFileName4=ext.mot\r\n"
        "[ExtName]\r\next1=mot\r\next2=mot\r\next3=mot\r\next4=mot\r\n"
        "[CheckData]\r\n  check1 = yes\r\ncheck2=1\r\ncheck3=0\r\ncheck4=0\r\n"
        "[CheckLabelName]\r\nLabelName1=Boot\r\nLabelName2=Main\r\nLabelName3=Int\r\n"
        "LabelName4=Ext\r\n"
        "[TargetEnabled]\r\ntarget1=1\r\ntarget2=1\r\ntarget3=1\r\ntarget4=0\r\n"
        "[Timeout]\r\ntime1=30000ms\r\n[MotFile]\r\nFileReadSize=512\r\n";
    ASSERT_EQ(Load(before), std::nullopt);
    EXPECT_EQ(s.selectedMask, 3u);
    SetChecks(s, {0, 1, 1, 0});
    SaveSettings(s);

    std::string expected = before;
    // Num changes although the test did not touch it, because the load turned 2 into 4. check2 is
    // 1 before and after and so is not listed. check1 keeps its indent and the blanks around the
    // equals sign.
    const std::pair<std::string, std::string> changes[] = {
        {"Num=2", "Num=4"}, {"  check1 = yes", "  check1 = 0"}, {"check3=0", "check3=1"}};
    // Each old text must occur in the file, and its first place must be the right one: replace
    // throws if find finds nothing.
    for (const auto& [from, to] : changes) expected.replace(expected.find(from), from.size(), to);
    EXPECT_EQ(ReadIfPresent(Ini()), expected);

    // Nothing changed since: the file stays as it is.
    SaveSettings(s);
    EXPECT_EQ(ReadIfPresent(Ini()), expected);
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"halvane.ini"});
}

TEST_F(SettingsTest, AFileNameThatCannotBeWrittenKeepsTheOldOne) {
    ASSERT_EQ(Load(kDefaultFile), std::nullopt);
    // The line break would split the value, and its rest would be read as a line of its own.
    s.targets[1].fileName = "/tmp/two\nlines.mot";
    SetChecks(s, {1, 0, 0, 0});
    SaveSettings(s);
    const auto after = ReadIfPresent(Ini());
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(after->find("FileName2=MainFirmware.mot\n"), std::string::npos);
    // The refused name does not hold up the other changes of the same save.
    EXPECT_NE(after->find("check1=1\ncheck2=0\n"), std::string::npos);
    EXPECT_EQ(after->find("lines.mot"), std::string::npos);
}

TEST_F(SettingsTest, NothingIsSavedWithoutASuccessfulDownloadOrLoad) {
    // A failed download never calls SaveSettings: changes stay in the record.
    ASSERT_EQ(Load(kDefaultFile), std::nullopt);
    SetChecks(s, {1, 1, 1, 1});
    s.targets[0].fileName = "/elsewhere/new.mot";
    EXPECT_EQ(ReadIfPresent(Ini()), kDefaultFile);

    // A record whose load failed holds nothing worth writing.
    const std::string foreign = "[Version]\nMaker=meridoxa\n";
    ASSERT_TRUE(Load(foreign).has_value());
    SaveSettings(s);
    EXPECT_EQ(ReadIfPresent(Ini()), foreign);
    // An unloaded record prints as nothing, not as a file of empty values.
    EXPECT_EQ(FormatSettingsText(s), "");
}

// A settings file written on Windows: its texts in the code page are shown as
// the letters they are and written back as the bytes they were.
TEST(CodePage, AWindowsFileShowsItsTextsAndKeepsItsBytes) {
    // Unset, so that a code page chosen in the tester's environment cannot change the letters
    // expected below.
    const ScopedEnv codePage("HALVANE_CODEPAGE", std::nullopt);
    TempFolder dir;
    // The f of Prüfstand is written \x66 because a hex escape takes every hex digit that follows:
    // \xFCf would be read as one number. \x96 is a dash in Windows-1252 but a control character in
    // Latin-1, so it tells the two apart.
    const std::string file =
        "[Version]\r\nMaker=MERIDOXA\r\nProduct=QZ305 Upgrade Tool\r\nVersion=100\r\n"
        "[Title]\r\nLabel=Pr\xFC\x66stand\r\nModel=Ger\xE4t\r\n"
        "[EndLabel]\r\nSuccess=Gr\xFC\xDF Gott.\r\nError=Misslungen \x96 bitte wiederholen.\r\n"
        "[CheckLabelName]\r\nLabelName2=Hauptfirmware f\xFCr USB\r\n"
        "[SourceName]\r\nFileName2=C:\\Ger\xE4te\\Haupt.mot\r\n";
    dir.Write("site.ini", file);
    UpgradeSettings s;
    ASSERT_EQ(LoadSettings(s, dir.File("site.ini"), dir.File("halvane")), std::nullopt);
    EXPECT_EQ(s.successLabel, "Grüß Gott.");
    EXPECT_EQ(s.errorLabel, "Misslungen – bitte wiederholen.");
    // The title, model and target names go through SettingsText to be shown, while the two end
    // labels above are ready to show after the load.
    EXPECT_EQ(SettingsText(s.titleLabel), "Prüfstand");
    EXPECT_EQ(SettingsText(s.model), "Gerät");
    EXPECT_EQ(SettingsText(s.targets[1].labelName), "Hauptfirmware für USB");
    // The name that the download opens is the file's own bytes.
    EXPECT_EQ(s.targets[1].fileName, "C:\\Ger\xE4te\\Haupt.mot");

    // A save writes the same bytes back.
    SetChecks(s, {1, 1, 0, 0});
    ASSERT_EQ(SaveSettings(s), std::nullopt);
    const std::string saved = ReadIfPresent(dir.File("site.ini")).value_or("");
    for (const std::string line :
         {"Label=Pr\xFC\x66stand\r\n", "Model=Ger\xE4t\r\n", "Success=Gr\xFC\xDF Gott.\r\n",
          "Error=Misslungen \x96 bitte wiederholen.\r\n", "LabelName2=Hauptfirmware f\xFCr USB\r\n",
          "FileName2=C:\\Ger\xE4te\\Haupt.mot\r\n"}) {
        EXPECT_NE(saved.find(line), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace halvane
