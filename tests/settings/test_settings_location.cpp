// Where the settings file is found or created.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "res/string_table.h"
#include "settings/upgrade_settings.h"
#include "tests/settings/target_columns.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::ReadIfPresent;
using test::ScopedEnv;
using test::SetChecks;
using test::TempFolder;

// Checks which settings path is chosen, and whether a file is made there, by three routes: beside
// the application, named by an argument, or in the user's configuration folder. Apart from one
// test of the naming rule alone, the tests call LocateSettingsFile or LoadSettings and then look
// at iniPath and at what lies on disk. The fixture points XDG_CONFIG_HOME and HOME into a
// temporary folder, and the argument test also moves the current folder. Both are process-wide
// state, so scoped objects hold them for the length of a test.
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const std::string& folder)
        : previous_(std::filesystem::current_path()) {
        // previous_ is already set when the body runs, so it holds the folder from before the
        // change. If the change throws, the destructor does not run and there is nothing to put
        // back.
        std::filesystem::current_path(folder);
    }
    ~ScopedCurrentFolder() { std::filesystem::current_path(previous_); }
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

private:
    std::filesystem::path previous_;
};

// An ordinary user, pretended: root can hand folders and files to it.
constexpr UserId kUser = 4242;

class LocationTest : public ::testing::Test {
protected:
    std::string AppFile() const { return app.File("halvane"); }
    // The user whose own copy of the program the application's folder holds.
    UserId OwnCopyUser() const {
        if (::geteuid() != 0) return CurrentUser();
        // EXPECT, since ASSERT cannot stand in a function that returns a value. The folder must
        // change hands before the load, whose answer depends on its owner.
        EXPECT_EQ(::chown(app.Path().c_str(), kUser, kUser), 0);
        return kUser;
    }
    std::string DefaultText() const {
        // Written into other, so that the listing of app shows just what the code under test made
        // there.
        WriteDefaultSettings(other.File("reference.ini"));
        return ReadIfPresent(other.File("reference.ini")).value_or("");
    }

    TempFolder app;    // the application's folder
    TempFolder other;  // the current folder and anything elsewhere
    // Must stay above the two variables: members are set up in the order they are declared, and
    // both initializers call home.File.
    TempFolder home;
    ScopedEnv xdg{"XDG_CONFIG_HOME", home.File("config")};
    ScopedEnv homeVar{"HOME", home.File("home")};
};

TEST_F(LocationTest, SettingsFileIsNamedAfterTheApplicationFile) {
    // Just the last dot of the last path part starts an ending: my.tool.v2 loses .v2, while the
    // dot in x.d is left alone. A leading dot starts none, and a trailing dot is dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/h/halvane", "/opt/h/halvane.ini"},    {"/opt/h/Halvane.exe", "/opt/h/Halvane.ini"},
        {"/opt/h/my.tool.v2", "/opt/h/my.tool.ini"}, {"/opt/x.d/halvane", "/opt/x.d/halvane.ini"},
        {"/opt/h/.halvane", "/opt/h/.halvane.ini"},  {"/opt/h/halvane.", "/opt/h/halvane.ini"},
    };
    for (const auto& [application, settings] : cases) {
        EXPECT_EQ(SettingsPathBeside(application), settings);
    }
}

TEST_F(LocationTest, WithoutArgumentTheDefaultFileIsCreatedBesideTheApplication) {
    const UserId user = OwnCopyUser();
    UpgradeSettings s;
    ASSERT_TRUE(LocateSettingsFile(s, std::nullopt, AppFile(), user));
    EXPECT_EQ(s.iniPath, app.File("halvane.ini"));
    EXPECT_EQ(ReadIfPresent(s.iniPath), DefaultText());
    EXPECT_EQ(app.Entries(), std::set<std::string>{"halvane.ini"});

    // An existing file is used as it stands.
    app.Write("halvane.ini", "[Title]\nLabel=Mine\n");
    UpgradeSettings again;
    ASSERT_EQ(LoadSettings(again, std::nullopt, AppFile(), user), std::nullopt);
    EXPECT_EQ(again.iniPath, app.File("halvane.ini"));
    EXPECT_EQ(again.titleLabel, "Mine");
    EXPECT_EQ(ReadIfPresent(again.iniPath), "[Title]\nLabel=Mine\n");
}

TEST_F(LocationTest, AnArgumentNamesAnExistingIniFile) {
    app.Write("my.ini", "[Title]\nLabel=app folder\n");
    app.Write("sub/b.ini", "[Title]\nLabel=sub folder\n");
    app.Write("UPPER.INI", "");
    // Same name as in app, but in the current folder: a relative argument is resolved against the
    // application's folder, so this one must lose.
    other.Write("my.ini", "[Title]\nLabel=current folder\n");
    other.Write("only-here.ini", "");
    other.Write("abs.ini", "[Title]\nLabel=absolute\n");
    const ScopedCurrentFolder cwd(other.Path());

    struct Case {
        std::string argument;
        std::optional<std::string> path;  // nothing: "There is no initialization file."
    };
    // UPPER.INI exists and is still refused, as is the folder sub. An empty argument is refused
    // too and does not count as no argument, which would have led to the default file.
    const Case cases[] = {
        {"my.ini", app.File("my.ini")},
        {"sub/b.ini", app.File("sub/b.ini")},
        {other.File("abs.ini"), other.File("abs.ini")},
        {"UPPER.INI", std::nullopt},
        {"missing.ini", std::nullopt},
        {"only-here.ini", std::nullopt},
        {other.File("missing.ini"), std::nullopt},
        {app.File("sub"), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        UpgradeSettings s;
        s.iniPath = "stale";
        EXPECT_EQ(LocateSettingsFile(s, c.argument, AppFile()), c.path.has_value());
        EXPECT_EQ(s.iniPath, c.path.value_or(""));

        const auto error = LoadSettings(s, c.argument, AppFile());
        if (c.path) {
            EXPECT_EQ(error, std::nullopt);
            continue;
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->stringId, IDS_NO_SETTINGS_FILE);
        EXPECT_EQ(LoadStringResource(error->stringId), "There is no initialization file.");
        EXPECT_FALSE(error->detail.empty());
        EXPECT_FALSE(s.loaded);
        EXPECT_TRUE(s.iniPath.empty());
    }
    // No default file is written for an argument.
    EXPECT_EQ(app.Entries(), (std::set<std::string>{"my.ini", "sub", "UPPER.INI"}));
    EXPECT_EQ(ReadIfPresent(other.File("my.ini")), "[Title]\nLabel=current folder\n");
}

// An installed program's folder cannot be written: the settings go to the user's
// configuration folder, where saving works.
TEST_F(LocationTest, UnwritableFolderFallsBackToTheConfigurationFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> xdg;
        std::string expected;
    };
    // A relative XDG_CONFIG_HOME counts as unset, as the XDG rules ask, so the last two cases
    // share one path under HOME/.config.
    const Case cases[] = {
        {"XDG_CONFIG_HOME", home.File("config"), home.File("config/halvane/halvane.ini")},
        {"no XDG_CONFIG_HOME", std::nullopt, home.File("home/.config/halvane/halvane.ini")},
        {"relative XDG_CONFIG_HOME", "config", home.File("home/.config/halvane/halvane.ini")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv xdgCase("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(FallbackSettingsPath(), c.expected);

        UpgradeSettings s;
        // /proc takes no new files, not even from root, so the fallback is reached whoever runs
        // the test.
        ASSERT_EQ(LoadSettings(s, std::nullopt, "/proc/halvane"), std::nullopt);
        EXPECT_EQ(s.iniPath, c.expected);
        EXPECT_EQ(ReadIfPresent(c.expected), DefaultText());
        struct stat st {};
        ASSERT_EQ(::stat(std::filesystem::path(c.expected).parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        SetChecks(s, {1, 1, 1, 0});
        SaveSettings(s);
        UpgradeSettings again;
        ASSERT_EQ(LoadSettings(again, std::nullopt, "/proc/halvane"), std::nullopt);
        EXPECT_EQ(again.iniPath, c.expected);
        // Check n sets bit n-1: 1 + 2 + 4 = 7. The default file gives 2, so 7 proves that the save
        // reached this path and was read back.
        EXPECT_EQ(again.selectedMask, 0b0111u);
        // The last two cases use the same path; without this the third would find the saved file
        // and not the default text.
        std::filesystem::remove_all(std::filesystem::path(c.expected).parent_path());
    }
}

// A start as root must not leave a file beside an installed program that every
// user then reads and nobody can save; one that root keeps for everyone is used.
TEST_F(LocationTest, BesideAnInstalledProgramOnlyRootsReadOnlyFileIsUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to other users";
    struct File {
        UserId owner;
        mode_t mode;
    };
    struct Case {
        const char* what;
        UserId folderOwner;
        UserId user;
        std::optional<File> file;
        bool beside;
    };
    // In root's folder a file is used if it is root's and neither group nor others may write it:
    // 0644 & 022 is 0, but 0664 leaves 020 and 0646 leaves 002. A missing file is created when the
    // folder belongs to the user and that user is not root. The last folder belongs to 4243,
    // neither root nor the user, so nothing is made in it.
    const Case cases[] = {
        {"root, no file", 0, 0, std::nullopt, false},
        {"root, root's file", 0, 0, File{0, 0644}, true},
        {"installed, no file", 0, kUser, std::nullopt, false},
        {"installed, root's file", 0, kUser, File{0, 0644}, true},
        {"installed, the group may write it", 0, kUser, File{0, 0664}, false},
        {"installed, anyone may write it", 0, kUser, File{0, 0646}, false},
        {"installed, another user's file", 0, kUser, File{kUser + 1, 0644}, false},
        {"own copy, no file", kUser, kUser, std::nullopt, true},
        {"own copy, own file", kUser, kUser, File{kUser, 0600}, true},
        {"root's copy for a user", kUser + 1, kUser, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        TempFolder config;
        const ScopedEnv xdgCase("XDG_CONFIG_HOME", config.Path());
        const std::string ini = folder.File("halvane.ini");
        if (c.file) {
            folder.Write("halvane.ini", "[Title]\nLabel=beside\n");
            ASSERT_EQ(::chown(ini.c_str(), c.file->owner, c.file->owner), 0);
            ASSERT_EQ(::chmod(ini.c_str(), c.file->mode), 0);
        }
        ASSERT_EQ(::chown(folder.Path().c_str(), c.folderOwner, c.folderOwner), 0);

        UpgradeSettings s;
        // The process stays root and could read or write any of these files, so the choice must
        // come from owner and mode, not from a failed open.
        ASSERT_EQ(LoadSettings(s, std::nullopt, folder.File("halvane"), c.user), std::nullopt);
        EXPECT_EQ(s.iniPath, c.beside ? ini : config.File("halvane/halvane.ini"));
        EXPECT_EQ(s.titleLabel, c.beside && c.file ? "beside" : "Halvane");
        // A refused file is left where it is, hence 1 even when the settings go elsewhere.
        EXPECT_EQ(folder.Entries().count("halvane.ini"), c.beside || c.file ? 1u : 0u);
    }
}

TEST_F(LocationTest, ReadOnlyFolderFallsBackToo) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not hold back root";
    ASSERT_EQ(::chmod(app.Path().c_str(), 0555), 0);
    UpgradeSettings s;
    ASSERT_TRUE(LocateSettingsFile(s, std::nullopt, AppFile()));
    EXPECT_EQ(s.iniPath, home.File("config/halvane/halvane.ini"));
    EXPECT_TRUE(app.Entries().empty());
}

TEST_F(LocationTest, WithNowhereToWriteTheDefaultsAreUsed) {
    const ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
    // /proc cannot hold a new folder, so creating the fallback fails as well.
    const ScopedEnv noHome("HOME", "/proc/no-such-home");
    UpgradeSettings s;
    ASSERT_EQ(LoadSettings(s, std::nullopt, "/proc/halvane"), std::nullopt);
    EXPECT_EQ(s.iniPath, "/proc/no-such-home/.config/halvane/halvane.ini");
    EXPECT_TRUE(s.loaded);
    EXPECT_EQ(s.fileReadSize, 512);
    EXPECT_EQ(FormatSettingsText(s), DefaultText());
}

}  // namespace
}  // namespace halvane
