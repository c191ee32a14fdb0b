// Texts that are not UTF-8 are read in the Windows code page, so that a text
// from a settings file written on Windows is shown as the letters it is.
#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::ScopedEnv;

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

}  // namespace
}  // namespace halvane
