// Settings files written on Windows: texts in the Windows code page are shown
// as the letters they are and written back as the bytes they were.
#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"
#include "settings/upgrade_settings.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::ReadIfPresent;
using test::ScopedEnv;
using test::TempFolder;

TEST(CodePage, TextThatIsNotUtf8IsReadInTheWindowsCodePage) {
    struct Case {
        std::optional<std::string> codePage;  // HALVANE_CODEPAGE
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {std::nullopt, "M\xC3\xBCller", "Müller"},  // UTF-8 stays as it is
        {std::nullopt, "M\xFCller", "Müller"},
        {std::nullopt, "\x80 5, \x93ok\x94", "€ 5, “ok”"},
        {std::nullopt, "a\x81z", "a\uFFFDz"},        // unassigned in Windows-1252
        {std::nullopt, "\xC0\xAF", "À¯"},            // an overlong form is not UTF-8
        {std::nullopt, "\xED\xA0\x80", "í\u00A0€"},  // nor is a surrogate
        {std::nullopt, "caf\xE9", "café"},           // a lead byte cut short
        {"cp1252", "\xB9", "¹"},
        {"cp1250", "\xB9\x9A", "ąš"},
        {"1250", "\xB9", "ą"},
        {"windows-1251", "\xC0\xE1", "Аб"},
        {"cp1250", "x\x81y", "x\uFFFDy"},    // unassigned there
        {"no-such-code-page", "\xB9", "¹"},  // falls back to Windows-1252
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage.value_or("default") + ": " + c.bytes);
        const ScopedEnv codePage("HALVANE_CODEPAGE", c.codePage);
        EXPECT_EQ(SettingsText(c.bytes), c.shown);
    }
}

TEST(CodePage, AWindowsFileShowsItsTextsAndKeepsItsBytes) {
    const ScopedEnv codePage("HALVANE_CODEPAGE", std::nullopt);
    TempFolder dir;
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
    EXPECT_EQ(SettingsText(s.titleLabel), "Prüfstand");
    EXPECT_EQ(SettingsText(s.model), "Gerät");
    EXPECT_EQ(SettingsText(s.labelName[1]), "Hauptfirmware für USB");
    // The name that the download opens is the file's own bytes.
    EXPECT_EQ(s.fileName[1], "C:\\Ger\xE4te\\Haupt.mot");

    // A save writes the same bytes back.
    s.checked = {1, 1, 0, 0};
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
