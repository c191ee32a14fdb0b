// Saving the settings on a machine shared with others: never through another
// user's link or over a file swapped in since loading, never silently lost, and
// keeping the old file's owner and mode.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "settings/upgrade_settings.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::ReadIfPresent;
using test::TempFolder;

constexpr uid_t kNobody = 65534;

bool IsRoot() {
    return ::geteuid() == 0;
}

// Runs `work` in a child as a user without privileges: nobody when the test runs
// as root, else the test's own user. Nothing when the child could not drop them.
std::optional<bool> AsOrdinaryUser(const std::function<bool()>& work) {
    std::cout.flush();
    const pid_t child = ::fork();
    if (child == 0) {
        if (IsRoot() &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(77);
        ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The user that AsOrdinaryUser runs as.
uid_t OrdinaryUser() {
    return IsRoot() ? kNobody : ::geteuid();
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

bool Has(const std::optional<std::string>& text, const std::string& part) {
    return text && text->find(part) != std::string::npos;
}

class SaveTest : public ::testing::Test {
protected:
    void SetUp() override { WriteDefaultSettings(Ini()); }

    std::string Ini() const { return dir.File("halvane.ini"); }

    // Loads the file named as the argument, so that no place rule is involved.
    bool Load(UpgradeSettings& s) const {
        return !LoadSettings(s, Ini(), dir.File("halvane")).has_value();
    }

    TempFolder dir;
    TempFolder home;  // the user's own files elsewhere
};

// A user who may write the file but not its folder still saves: the file is
// written in place.
TEST_F(SaveTest, AFileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
    ASSERT_EQ(::chmod(Ini().c_str(), 0644), 0);
    ASSERT_EQ(::chown(Ini().c_str(), OrdinaryUser(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
    const struct stat before = StatOf(Ini());
    const std::string ini = Ini();
    const std::optional<bool> saved = AsOrdinaryUser([this] {
        UpgradeSettings s;
        if (!Load(s)) return false;
        s.titleLabel = "In place";
        const auto failure = SaveSettings(s);
        if (failure) std::cerr << *failure << '\n';
        return !failure;
    });
    if (!saved) GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_TRUE(*saved);
    EXPECT_NE(ReadIfPresent(Ini()).value_or("").find("Label=In place\n"), std::string::npos);
    const struct stat after = StatOf(Ini());
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"halvane.ini"});
}

TEST_F(SaveTest, AFileThatCannotBeWrittenSaysWhichAndWhy) {
    ASSERT_EQ(::chmod(Ini().c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
    const std::string before = ReadIfPresent(Ini()).value_or("");
    const std::optional<bool> told = AsOrdinaryUser([this] {
        UpgradeSettings s;
        if (!Load(s)) return false;
        s.titleLabel = "Lost";
        const auto failure = SaveSettings(s);
        std::cerr << failure.value_or("(saved)") << '\n';
        return Has(failure, "\"" + Ini() + "\"") && Has(failure, "Permission denied");
    });
    if (!told) GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_TRUE(*told);
    EXPECT_EQ(ReadIfPresent(Ini()), before);
}

// Someone who may write the folder swaps the settings file for a link to one
// of the user's files (~/.bashrc); settings text must never land there.
TEST_F(SaveTest, LinksAreFollowedOnlyWhereTheUserCanTrustThem) {
    struct Case {
        const char* what;
        bool swapAfterLoad;  // else the link is there from the start
        uid_t linkOwner;
        uid_t targetOwner;
        const char* refusal;  // nullptr: saved through the link
    };
    const uid_t me = ::geteuid();
    const Case cases[] = {
        {"own link to an own file (dotfiles)", false, me, me, nullptr},
        {"swapped for a link after loading", true, me, me, "no longer the file that was read"},
        {"another user's link", false, kNobody, me, "link that belongs to another user"},
        {"own link to another user's file", false, me, kNobody, "link to a file of another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!IsRoot() && (c.linkOwner != me || c.targetOwner != me)) continue;
        TempFolder shared;
        TempFolder mine;
        const std::string ini = shared.File("halvane.ini");
        const std::string target = mine.File(c.swapAfterLoad ? "bashrc" : "halvane.ini");
        WriteDefaultSettings(c.swapAfterLoad ? ini : target);
        if (c.swapAfterLoad) mine.Write("bashrc", "echo hello\n");
        ASSERT_EQ(::chown(target.c_str(), c.targetOwner, static_cast<gid_t>(-1)), 0);

        const auto placeLink = [&] {
            const std::string link = shared.File("new-link");
            ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
            ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);
            ASSERT_EQ(::rename(link.c_str(), ini.c_str()), 0);
        };
        if (!c.swapAfterLoad) placeLink();
        UpgradeSettings s;
        ASSERT_EQ(LoadSettings(s, ini, shared.File("halvane")), std::nullopt);
        if (c.swapAfterLoad) placeLink();
        const std::string before = ReadIfPresent(target).value_or("");

        s.titleLabel = "Saved";
        const std::optional<std::string> failure = SaveSettings(s);
        EXPECT_TRUE(S_ISLNK(StatOf(ini).st_mode));
        if (c.refusal == nullptr) {
            EXPECT_EQ(failure, std::nullopt);
            EXPECT_NE(ReadIfPresent(target).value_or("").find("Label=Saved\n"), std::string::npos);
            EXPECT_EQ(mine.Entries(), std::set<std::string>{"halvane.ini"});
            continue;
        }
        EXPECT_TRUE(Has(failure, "\"" + ini + "\"")) << failure.value_or("(saved)");
        EXPECT_TRUE(Has(failure, c.refusal)) << failure.value_or("(saved)");
        EXPECT_EQ(ReadIfPresent(target), before);
    }
}

TEST_F(SaveTest, AFileReplacedSinceLoadingIsNotOverwritten) {
    UpgradeSettings s;
    ASSERT_TRUE(Load(s));
    home.Write("other.ini", "[Title]\nLabel=someone else's\n");
    ASSERT_EQ(::rename(home.File("other.ini").c_str(), Ini().c_str()), 0);
    s.titleLabel = "Mine";
    EXPECT_TRUE(Has(SaveSettings(s), "no longer the file that was read"));
    EXPECT_EQ(ReadIfPresent(Ini()), "[Title]\nLabel=someone else's\n");

    // A file removed since loading is not made anew either.
    ASSERT_EQ(::unlink(Ini().c_str()), 0);
    EXPECT_TRUE(Has(SaveSettings(s), "no longer the file that was read"));
    EXPECT_EQ(ReadIfPresent(Ini()), std::nullopt);
}

// The replacement is private until it has the old file's mode and owner, so a
// shared file keeps both; a new file is the user's alone.
TEST_F(SaveTest, TheReplacementKeepsTheOldFilesModeAndOwner) {
    ASSERT_EQ(StatOf(Ini()).st_mode & 07777, 0600u);
    ASSERT_EQ(::chmod(Ini().c_str(), 0640), 0);
    const uid_t owner = IsRoot() ? 4242 : ::geteuid();
    const gid_t group = IsRoot() ? 4243 : ::getegid();
    ASSERT_EQ(::chown(Ini().c_str(), owner, group), 0);
    UpgradeSettings s;
    ASSERT_TRUE(Load(s));
    for (const char* label : {"One", "Two"}) {
        s.titleLabel = label;
        ASSERT_EQ(SaveSettings(s), std::nullopt);
        EXPECT_NE(ReadIfPresent(Ini()).value_or("").find("Label=" + std::string(label)),
                  std::string::npos);
        const struct stat st = StatOf(Ini());
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, group);
    }
}

TEST_F(SaveTest, TemporaryFilesOfKilledSavesAreRemovedByTheNextSave) {
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    dir.Write(".halvane.ini." + dead + "-1-0.tmp", "killed");
    dir.Write(".halvane.ini.1-1-0.tmp", "a save that still runs");
    dir.Write(".other.ini." + dead + "-1-0.tmp", "another file's");
    dir.Write(".halvane.ini.x-1-0.tmp", "not ours");
    std::set<std::string> kept = {"halvane.ini", ".halvane.ini.1-1-0.tmp",
                                  ".other.ini." + dead + "-1-0.tmp", ".halvane.ini.x-1-0.tmp"};
    if (IsRoot()) {
        const std::string foreign = ".halvane.ini." + dead + "-2-0.tmp";
        dir.Write(foreign, "another user's");
        ASSERT_EQ(::chown(dir.File(foreign).c_str(), kNobody, kNobody), 0);
        kept.insert(foreign);
    }
    UpgradeSettings s;
    ASSERT_TRUE(Load(s));
    s.titleLabel = "Next";
    ASSERT_EQ(SaveSettings(s), std::nullopt);
    EXPECT_EQ(dir.Entries(), kept);
}

}  // namespace
}  // namespace halvane
