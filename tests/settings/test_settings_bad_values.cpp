// Settings files that someone has edited badly or that were damaged: each loads
// with the documented meaning of the value or stops with a message that names the
// key and the value; none crashes or hangs, and saving keeps every other key.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "res/string_table.h"
#include "settings/upgrade_settings.h"
#include "tests/settings/target_columns.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::ReadIfPresent;
using test::SetChecks;
using test::TempFolder;

// Loads damaged settings and checks the record or the refusal, then saves and loads again to see
// what survived. The fixture's Load writes the given text to a fresh halvane.ini and reads it into
// the shared record s, which SaveSettings later writes back, so a save needs a load before it. The
// reloads use a second record, so that they show what is in the file and not what was left in
// memory. This section is the valid start for most samples, which leaves the damaged part as the
// only cause of a refusal.
const std::string kVersion = "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n";

class BadValuesTest : public ::testing::Test {
protected:
    std::string Ini() const { return dir.File("halvane.ini"); }

    // No settings file is named; the loader is given the path "halvane" and finds halvane.ini from
    // it. The result is empty on success, and the record is left in s for the checks and a later
    // save.
    std::optional<SettingsLoadError> Load(const std::string& text) {
        dir.Write("halvane.ini", text);
        return LoadSettings(s, std::nullopt, dir.File("halvane"));
    }

    TempFolder dir;
    UpgradeSettings s;
};

TEST_F(BadValuesTest, EachBadValueHasItsMeaningOrAClearMessage) {
    const std::string longText(10000, 'v');
    // The length is given because a zero byte stands in the middle and would otherwise end the
    // string.
    const std::string binary("\x01\x7f\xff\xfe\x00z\x1b[2J", 9);
    struct Case {
        const char* what;
        std::string file;
        const char* refusedKey;  // the key the message names; nullptr: loads
        // Left empty for refused files, which have no loaded values to check.
        std::function<void(const UpgradeSettings&)> check;
    };
    // The numeric keys share one way of reading: text that is no number gives 0, and huge values
    // stop at the 32-bit limits. They differ in what is accepted afterwards. Time limits and modes
    // are kept even when 0 or negative, while FileReadSize is refused below 1, which is why "big"
    // stops the load but "soon" does not, and is cut to 65536 above that.
    const Case cases[] = {
        {"empty values take the defaults",
         kVersion + "[Timeout]\ntime1=\n[mode]\nType=\n[MotFile]\nFileReadSize=\n", nullptr,
         [](const UpgradeSettings& r) {
             EXPECT_EQ(r.timeoutMs, 30000);
             EXPECT_EQ(r.typeText, "1");
             EXPECT_EQ(r.fileReadSize, 512);
         }},
        {"blanks only count as empty",
         kVersion + "[Title]\nLabel= \t \n[Timeout]\ntime1=   \n[mode]\nType=\t\n", nullptr,
         [](const UpgradeSettings& r) {
             EXPECT_EQ(r.titleLabel, "Halvane");
             EXPECT_EQ(r.timeoutMs, 30000);
             EXPECT_EQ(r.manualDownload, 1);
         }},
        {"non-numeric numbers read as 0",
         kVersion + "[Timeout]\ntime1=soon\n[DownLoadMode]\nQueryMode=yes\n", nullptr,
         [](const UpgradeSettings& r) {
             // The text is kept beside the number read from it, so the record still shows what the
             // file said.
             EXPECT_EQ(r.timeoutText, "soon");
             EXPECT_EQ(r.timeoutMs, 0);
             EXPECT_EQ(r.queryMode, 0);
         }},
        {"non-numeric chunk size", kVersion + "[MotFile]\nFileReadSize=big\n", "FileReadSize",
         nullptr},
        {"non-numeric version",
         "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\n"
         "Version=one hundred\n",
         "Version", nullptr},
        {"negative numbers are kept as read",
         kVersion + "[Timeout]\ntime1=-5\n[DownLoadMode]\nQueryMode=-1\n", nullptr,
         [](const UpgradeSettings& r) {
             EXPECT_EQ(r.timeoutMs, -5);
             EXPECT_EQ(r.queryMode, -1);
         }},
        {"negative chunk size", kVersion + "[MotFile]\nFileReadSize=-512\n", "FileReadSize",
         nullptr},
        {"zero time limit", kVersion + "[Timeout]\ntime1=0\n", nullptr,
         [](const UpgradeSettings& r) { EXPECT_EQ(r.timeoutMs, 0); }},
        {"zero chunk size", kVersion + "[MotFile]\nFileReadSize=0\n", "FileReadSize", nullptr},
        {"huge numbers stop at the 32-bit limit",
         kVersion + "[Timeout]\ntime1=99999999999999999999\n[DownLoadMode]\n"
                    "QueryMode=-99999999999\n",
         nullptr,
         [](const UpgradeSettings& r) {
             EXPECT_EQ(r.timeoutText, "99999999999999999999");
             // The number stops at the limit, while the text above keeps all twenty digits.
             EXPECT_EQ(r.timeoutMs, INT_MAX);
             EXPECT_EQ(r.queryMode, INT_MIN);
         }},
        // 2^32 + 512 and 2^32 + 100 must not wrap round to other values.
        {"chunk size beyond 32 bits", kVersion + "[MotFile]\nFileReadSize=4294967808\n", nullptr,
         [](const UpgradeSettings& r) { EXPECT_EQ(r.fileReadSize, 65536); }},
        {"version beyond 32 bits",
         "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=4294967396\n", "Version",
         nullptr},
        {"10,000-character values are read whole",
         kVersion + "[SourceName]\nFileName1=" + longText + "\n[Title]\nLabel=" + longText +
             "\n[Timeout]\ntime1=" + std::string(10000, '7') + "\n",
         nullptr,
         [&longText](const UpgradeSettings& r) {
             EXPECT_EQ(r.targets[0].fileName, longText);
             EXPECT_EQ(r.titleLabel, longText);
             EXPECT_EQ(r.timeoutMs, INT_MAX);
             // FileReadSize is missing in this file and takes its default, just as an empty value
             // does.
             EXPECT_EQ(r.fileReadSize, 512);
         }},
        {"10,000-character chunk size", kVersion + "[MotFile]\nFileReadSize=" + longText + "\n",
         "FileReadSize", nullptr},
        {"binary bytes in values and between lines",
         kVersion + "[Title]\nModel=" + binary + "\n" + binary +
             "\n[MotFile]\nFileReadSize=" + binary + "\n[Timeout]\ntime1=1000\n",
         "FileReadSize", nullptr},
        {"binary bytes in a text value",
         kVersion + binary + "\n[Title]\nModel=" + binary + "\n[Timeout]\ntime1=1000\n", nullptr,
         [&binary](const UpgradeSettings& r) {
             // The bytes hold no line break, so the value stays on one line and must come back
             // unchanged, zero byte included.
             EXPECT_EQ(r.model, binary);
             EXPECT_EQ(r.timeoutMs, 1000);
         }},
        {"binary maker", "[Version]\nMaker=" + binary + "\nProduct=QZ305 Upgrade Tool\n", "Maker",
         nullptr},
        {"a 10 MB file",
         kVersion + "[Title]\nLabel=big\n" + std::string(10 << 20, ';') + "\n" +
             std::string(5 << 20, 'x') + "\n[Timeout]\ntime1=1234\n",
         nullptr,
         [](const UpgradeSettings& r) {
             EXPECT_EQ(r.titleLabel, "big");
             // This key stands after a comment of 10,485,760 characters and a line of 5,242,880
             // without an equals sign; finding it shows that neither stops the reader.
             EXPECT_EQ(r.timeoutMs, 1234);
         }},
        {"no line end at the end", kVersion + "[MotFile]\nFileReadSize=1024", nullptr,
         [](const UpgradeSettings& r) { EXPECT_EQ(r.fileReadSize, 1024); }},
        {"a lone CR at the end", kVersion + "[MotFile]\r\nFileReadSize=1024\r", nullptr,
         [](const UpgradeSettings& r) { EXPECT_EQ(r.fileReadSize, 1024); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from a new record, so that no value loaded by an earlier case can satisfy the
        // checks of this one.
        s = UpgradeSettings{};
        const auto error = Load(c.file);
        if (c.refusedKey == nullptr) {
            // The detail is read only when the check fails, and then there is an error to read it
            // from.
            ASSERT_EQ(error, std::nullopt) << error->detail;
            EXPECT_TRUE(s.loaded);
            if (c.check) c.check(s);
            continue;
        }
        // Must be fatal, since the lines below read the error.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(LoadStringResource(error->stringId), "The initialization file is not correct. ");
        EXPECT_NE(error->detail.find(Ini()), std::string::npos) << error->detail;
        // The bracket ties the match to the key that follows the section name, as in "[MotFile]
        // FileReadSize is "; without it the section name Version could pass for the key Version.
        EXPECT_NE(error->detail.find(std::string("] ") + c.refusedKey + " is "), std::string::npos)
            << error->detail;
        EXPECT_FALSE(s.loaded);
    }
}

// Saving adds the keys a file lacks; a damaged end of file must not swallow them
// or change the keys that were there.
TEST_F(BadValuesTest, SavingKeepsEveryKeyWhateverTheFileEndsWith) {
    const std::string longName = "/fw/" + std::string(10000, 'n') + ".mot";
    // With no line end at all, a key simply appended would run into the product name and spoil
    // both. The last entry leaves blanks, which must not become part of the name.
    const std::string ends[] = {"", "\n", "\r\n", "\r", " \t"};
    for (const std::string& end : ends) {
        SCOPED_TRACE(::testing::PrintToString(end));
        // The Version key is missing: saving appends it after Product.
        ASSERT_EQ(Load("[Version]\r\nMaker=MERIDOXA\r\nProduct=QZ305 Upgrade Tool" + end),
                  std::nullopt);
        // Far longer than the text loaded, so the save has to write much more than it read.
        s.targets[1].fileName = longName;
        SetChecks(s, {1, 0, 1, 0});
        SaveSettings(s);

        UpgradeSettings again;
        const auto error = LoadSettings(again, std::nullopt, dir.File("halvane"));
        ASSERT_EQ(error, std::nullopt) << error->detail << "\n"
                                       << ReadIfPresent(Ini()).value_or("");
        EXPECT_EQ(again.product, "QZ305 Upgrade Tool");
        EXPECT_EQ(again.versionText, "100");
        EXPECT_EQ(again.targets[1].fileName, longName);
        // The checks are 1, 0, 1, 0, and target t sets bit t: bits 0 and 2 give 0101.
        EXPECT_EQ(again.selectedMask, 0b0101u);
        EXPECT_EQ(again.fileReadSize, 512);
        // Compares the whole record as text and so covers the fields not checked one by one above.
        EXPECT_EQ(FormatSettingsText(again), FormatSettingsText(s));
    }
}

// A value that ends in CR on a last line without LF keeps its CR when keys are
// added after it.
TEST_F(BadValuesTest, AValueEndingInCrAtTheEndKeepsItWhenKeysAreAdded) {
    // The last CR counts as the line end and the one before it belongs to the name. Were the line
    // finished by putting an LF after the name, the two would read as CR LF and the name would
    // lose its CR.
    ASSERT_EQ(Load(kVersion + "[SourceName]\nFileName1=boot.mot\r\r"), std::nullopt);
    ASSERT_EQ(s.targets[0].fileName, "boot.mot\r");
    SetChecks(s, {0, 0, 1, 0});
    SaveSettings(s);
    UpgradeSettings again;
    ASSERT_EQ(LoadSettings(again, std::nullopt, dir.File("halvane")), std::nullopt);
    EXPECT_EQ(again.targets[0].fileName, "boot.mot\r");
    // This key was not in the file; the name is the default that the load or the save filled in.
    EXPECT_EQ(again.targets[1].fileName, "MainFirmware.mot");
    EXPECT_EQ(again.selectedMask, 0b0100u);
}

TEST_F(BadValuesTest, ValuesThatCannotStandOnOneLineAreNotSaved) {
    ASSERT_EQ(Load(kVersion + "[SourceName]\nFileName1=old.mot\n"), std::nullopt);
    // Written as it stands, this would end the line after new.mot and put a section and a key of
    // its own into the file.
    s.targets[0].fileName = "new.mot\n[Version]\nMaker=someone else";
    SaveSettings(s);
    UpgradeSettings again;
    ASSERT_EQ(LoadSettings(again, std::nullopt, dir.File("halvane")), std::nullopt);
    // The refused value leaves the old one in the file; it is neither cut at the line break nor
    // removed.
    EXPECT_EQ(again.targets[0].fileName, "old.mot");
    EXPECT_EQ(again.maker, "MERIDOXA");
}

}  // namespace
}  // namespace halvane
