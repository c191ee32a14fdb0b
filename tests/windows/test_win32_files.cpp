// Files on Windows: the settings beside the program or under %APPDATA%, the
// history under %LOCALAPPDATA%, and paths with characters outside ASCII, written
// and read back through the wide calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "history/history.h"
#include "platform/wide_text_win32.h"
#include "protocol/image_check.h"
#include "protocol/image_file.h"
#include "settings/profile_file.h"
#include "settings/settings_file.h"
#include "settings/settings_location.h"
#include "settings/upgrade_settings.h"
#include "tests/support/read_setting.h"

namespace halvane {
namespace {

namespace fs = std::filesystem;
using test::ReadSetting;

// A folder of its own under the temporary folder, named in several scripts.
class Win32FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        ASSERT_NE(::GetTempPathW(MAX_PATH + 1, temp), 0u);
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        folder = fs::path(temp) /
                 (L"halvane-\u00e9t\u00e9-\u03a9-\u65e5\u672c-" +
                  std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(stamp));
        ASSERT_TRUE(fs::create_directories(folder));
        oldAppData =
            _wgetenv(L"APPDATA") ? std::optional<std::wstring>(_wgetenv(L"APPDATA")) : std::nullopt;
    }
    void TearDown() override {
        _wputenv_s(L"APPDATA", oldAppData ? oldAppData->c_str() : L"");
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // UTF-8, as the program holds paths.
    std::string Utf8(const fs::path& path) const { return Utf8FromWide(path.wstring()); }

    fs::path folder;
    std::optional<std::wstring> oldAppData;
};

TEST_F(Win32FilesTest, ApplicationFileIsTheRunningProgram) {
    const std::string self = ApplicationFilePath();
    EXPECT_TRUE(fs::exists(fs::path(WideFromUtf8(self)))) << self;
    EXPECT_EQ(SettingsPathBeside(self).substr(SettingsPathBeside(self).size() - 4), ".ini");
}

TEST_F(Win32FilesTest, SettingsBesideAProgramInAFolderOfAnyScript) {
    const std::string program = Utf8(folder / L"halvane.exe");
    UpgradeSettings settings;
    ASSERT_TRUE(LocateSettingsFile(settings, std::nullopt, program, CurrentUser()));
    EXPECT_EQ(settings.iniPath, Utf8(folder / L"halvane.ini"));
    ASSERT_TRUE(fs::exists(folder / L"halvane.ini"));

    // A value outside ASCII goes in and comes back the same.
    const std::string value = "Mise \u00e0 jour termin\u00e9e \u2013 \u5b8c\u4e86";
    ASSERT_TRUE(WriteSetting(settings.iniPath, "EndLabel", "Success", value));
    EXPECT_EQ(ReadSetting(settings.iniPath, "EndLabel", "Success", ""), value);
    EXPECT_EQ(ReadSetting(settings.iniPath, "Version", "Maker", ""), "MERIDOXA");
    // Nothing left beside it from the replacement.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(Win32FilesTest, UnwritableProgramFolderFallsBackToAppData) {
    const fs::path appData = folder / L"Roaming \u00fcser";
    ASSERT_EQ(_wputenv_s(L"APPDATA", appData.wstring().c_str()), 0);
    // A folder that does not exist cannot take the file, as Program Files cannot.
    const std::string program = Utf8(folder / L"missing" / L"halvane.exe");
    UpgradeSettings settings;
    ASSERT_TRUE(LocateSettingsFile(settings, std::nullopt, program, CurrentUser()));
    EXPECT_EQ(settings.iniPath, Utf8(appData / L"Halvane" / L"halvane.ini"));
    EXPECT_TRUE(fs::exists(appData / L"Halvane" / L"halvane.ini"));
    EXPECT_FALSE(fs::exists(folder / L"missing"));
}

TEST_F(Win32FilesTest, ArgumentsAreDrivePathsNetworkPathsOrBesideTheProgram) {
    const std::string program = "C:\\Program Files\\Halvane\\halvane.exe";
    struct Case {
        const char* argument;
        const char* path;
    };
    for (const Case& c : {
             Case{"my.ini", "C:\\Program Files\\Halvane\\my.ini"},
             Case{"D:/cfg/a.ini", "D:\\cfg\\a.ini"},
             Case{"D:\\cfg\\a.ini", "D:\\cfg\\a.ini"},
             Case{"\\\\server\\share\\a.ini", "\\\\server\\share\\a.ini"},
         }) {
        EXPECT_EQ(SettingsArgumentPath(c.argument, program), c.path) << c.argument;
    }
    // An existing file named relative to the program's folder is found there.
    const std::string program2 = Utf8(folder / L"halvane.exe");
    std::ofstream(folder / L"\u00e9.ini") << "[Version]\n";
    UpgradeSettings settings;
    ASSERT_TRUE(LocateSettingsFile(settings, Utf8FromWide(L"\u00e9.ini"), program2, CurrentUser()));
    EXPECT_EQ(settings.iniPath, Utf8(folder / L"\u00e9.ini"));
    // And by its full path with forward slashes.
    std::string slashed = Utf8(folder / L"\u00e9.ini");
    for (char& ch : slashed) {
        if (ch == '\\') ch = '/';
    }
    ASSERT_TRUE(LocateSettingsFile(settings, slashed, program2, CurrentUser()));
    EXPECT_EQ(settings.iniPath, Utf8(folder / L"\u00e9.ini"));
}

TEST_F(Win32FilesTest, ImageFilesOpenByAnyName) {
    const fs::path image = folder / L"Firmware \u00e9\u65e5.mot";
    const std::string text = "S00600004844521B\r\nS107000001020304EE\r\nS9030000FC\r\n";
    std::ofstream(image, std::ios::binary) << text;
    ImageFile file(Utf8(image));
    ASSERT_TRUE(file.IsOpen()) << file.Error();
    EXPECT_EQ(file.Length(), static_cast<long long>(text.size()));
    std::string read(text.size() + 8, '\0');
    EXPECT_EQ(file.Read(reinterpret_cast<std::uint8_t*>(read.data()), 100),
              static_cast<long>(text.size()));
    EXPECT_FALSE(file.Changed());
    // Nobody rewrites it while it is open.
    EXPECT_FALSE(std::ofstream(image, std::ios::app | std::ios::binary).is_open());
    EXPECT_EQ(CheckImageFile(Utf8(image)), std::nullopt);

    // A folder and a missing file are no images, and say why.
    EXPECT_FALSE(ImageFile(Utf8(folder)).IsOpen());
    ImageFile missing(Utf8(folder / L"none.mot"));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(missing.Error().empty());
}

TEST_F(Win32FilesTest, ReplacingAFileKeepsItWholeAndItsName) {
    const std::string path = Utf8(folder / L"\u0444\u0430\u0439\u043b.ini");
    const FileContents none = ReadWholeFile(path);
    EXPECT_EQ(none.status, FileReadStatus::Missing);
    const ReplaceOutcome first = ReplaceSettingsFile(path, "first\r\n", none.identity);
    ASSERT_FALSE(first.failure) << *first.failure;
    const FileContents read = ReadWholeFile(path);
    EXPECT_EQ(read.identity, first.identity);
    const ReplaceOutcome second = ReplaceSettingsFile(path, "second\r\n", read.identity);
    ASSERT_FALSE(second.failure) << *second.failure;
    const FileContents contents = ReadWholeFile(path);
    EXPECT_EQ(contents.status, FileReadStatus::Ok);
    EXPECT_EQ(contents.text, "second\r\n");
    // A file swapped in since it was read is not overwritten.
    EXPECT_TRUE(ReplaceSettingsFile(path, "third\r\n", read.identity).failure);
    EXPECT_EQ(ReadWholeFile(path).text, "second\r\n");
    EXPECT_TRUE(ReplaceSettingsFile(Utf8(folder / L"no" / L"such.ini"), "x", std::nullopt).failure);
}

// A wide environment variable set for a scope; an empty value removes it.
class ScopedWideEnv {
public:
    ScopedWideEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
        if (const wchar_t* old = _wgetenv(name)) old_ = old;
        _wputenv_s(name, value.c_str());
    }
    ~ScopedWideEnv() { _wputenv_s(name_, old_ ? old_->c_str() : L""); }
    ScopedWideEnv(const ScopedWideEnv&) = delete;
    ScopedWideEnv& operator=(const ScopedWideEnv&) = delete;

private:
    const wchar_t* name_;
    std::optional<std::wstring> old_;
};

// The history lies under %LOCALAPPDATA%; a value that is no full path is not
// taken, for the records would go wherever the program was started.
TEST_F(Win32FilesTest, HistoryUnderLocalAppDataNeverARelativePath) {
    const ScopedWideEnv noFile(L"HALVANE_HISTORY", L"");
    const fs::path local = folder / L"Local \u00fcser";
    {
        const ScopedWideEnv env(L"LOCALAPPDATA", local.wstring());
        EXPECT_EQ(HistoryFilePath(), Utf8(local / L"Halvane" / L"history.jsonl"));
    }
    for (const wchar_t* relative : {L"Local", L"C:Local", L"\\Local"}) {
        const ScopedWideEnv env(L"LOCALAPPDATA", relative);
        // The shell's own folder instead.
        const std::string path = HistoryFilePath();
        EXPECT_TRUE(fs::path(WideFromUtf8(path)).is_absolute()) << path;
        EXPECT_TRUE(path.ends_with("\\Halvane\\history.jsonl")) << path;
    }
}

}  // namespace
}  // namespace halvane
