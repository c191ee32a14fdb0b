// halvane-cli settings, run as a user runs it: from a folder holding only a copy
// of the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::Outcome;
using test::ReadIfPresent;
using test::RunProgram;
using test::TempFolder;

constexpr unsigned kNobodyUid = 65534;

class SettingsCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(HALVANE_CLI_PATH, Program());
        std::filesystem::permissions(Program(), std::filesystem::perms::owner_all);
    }

    std::string Program() const { return bin.File("halvane-cli"); }

    // Runs the copy in `work` with a private home, so nothing of the user's is read.
    Outcome Run(const std::vector<std::string>& args,
                std::optional<unsigned> user = std::nullopt) const {
        std::vector<std::string> argv = {Program()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, work.Path(),
                          {{"HOME", home.Path()}, {"XDG_CONFIG_HOME", home.File("config")}}, user);
    }

    // Root runs as nobody, to whom it hands the folders in `owned`; anyone else
    // runs as themselves.
    std::optional<unsigned> OrdinaryUser(const std::vector<const TempFolder*>& owned) const {
        if (::geteuid() != 0) return std::nullopt;
        for (const TempFolder* folder : owned) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder->Path()))
                EXPECT_EQ(::lchown(entry.path().c_str(), kNobodyUid, kNobodyUid), 0);
            EXPECT_EQ(::chown(folder->Path().c_str(), kNobodyUid, kNobodyUid), 0);
        }
        return kNobodyUid;
    }

    TempFolder bin;   // only the program, as a user would install it
    TempFolder work;  // the current folder
    TempFolder home;
};

std::vector<std::string> SectionNames(const std::string& text) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (!line.empty() && line.front() == '[')
            names.push_back(line.substr(1, line.find(']') - 1));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return names;
}

// An unpacked copy of the user's own keeps its settings beside it.
TEST_F(SettingsCommand, CreatesTheDefaultFileBesideAnOwnCopyAndPrintsIt) {
    const auto user = OrdinaryUser({&bin, &work, &home});
    const Outcome first = Run({"settings"}, user);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(bin.Entries(), (std::set<std::string>{"halvane-cli", "halvane.ini"}));
    const std::string file = ReadIfPresent(bin.File("halvane.ini")).value_or("");
    EXPECT_EQ(SectionNames(file),
              (std::vector<std::string>{"Version", "Title", "EndLabel", "mode", "DownLoadMode",
                                        "TargetNum", "SourceName", "ExtName", "CheckData",
                                        "CheckLabelName", "TargetEnabled", "Timeout", "MotFile"}));
    EXPECT_NE(file.find("Maker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n"),
              std::string::npos);
    // The file as it is, then what the [Package] values it lacks come to.
    EXPECT_EQ(first.out, "; " + bin.File("halvane.ini") + "\n" + file +
                             "[Package]\nTrustedKeys=keys\nRequireSigned=0\n; no trusted keys in " +
                             bin.File("keys") + "\n");
    EXPECT_TRUE(work.Entries().empty());

    const Outcome second = Run({"settings"}, user);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(ReadIfPresent(bin.File("halvane.ini")), file);
}

// "sudo halvane-cli settings" must not leave a file beside the program that
// every user would read and nobody could save.
TEST_F(SettingsCommand, StartedAsRootItLeavesNothingBesideTheProgram) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const Outcome asRoot = Run({"settings"});
    EXPECT_EQ(asRoot.status, 0) << asRoot.err;
    EXPECT_EQ(bin.Entries(), std::set<std::string>{"halvane-cli"});
    const std::string rootFile = home.File("config/halvane/halvane.ini");
    EXPECT_EQ(asRoot.out.rfind("; " + rootFile + "\n", 0), 0u) << asRoot.out;

    // A user of the same installed copy gets a file of their own.
    std::filesystem::permissions(bin.Path(), std::filesystem::perms(0755));
    std::filesystem::permissions(Program(), std::filesystem::perms(0755));
    TempFolder userHome;
    const auto user = OrdinaryUser({&work, &userHome});
    const Outcome asUser =
        RunProgram({Program(), "settings"}, work.Path(),
                   {{"HOME", userHome.Path()}, {"XDG_CONFIG_HOME", userHome.File("config")}}, user);
    EXPECT_EQ(asUser.status, 0) << asUser.err;
    EXPECT_EQ(asUser.out.rfind("; " + userHome.File("config/halvane/halvane.ini") + "\n", 0), 0u)
        << asUser.out;
    EXPECT_EQ(bin.Entries(), std::set<std::string>{"halvane-cli"});
}

TEST_F(SettingsCommand, ShowsTheValuesInUse) {
    bin.Write("halvane.ini",
              "[Version]\r\nMaker=MERIDOXA\r\nProduct=QZ305 Upgrade Tool\r\nVersion=100\r\n"
              "[TargetNum]\r\nNum=2\r\n[CheckData]\r\ncheck4=1\r\n[Timeout]\r\ntime1 = 5000ms\r\n");
    const Outcome r = Run({"settings"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[TargetNum]\nNum=4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("check4=0\n"), std::string::npos) << r.out;  // target 4 is not offered
    EXPECT_NE(r.out.find("time1=5000ms\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FileReadSize=512\n"), std::string::npos) << r.out;
}

TEST_F(SettingsCommand, AFileThatIsNotOursEndsWithStatus3) {
    const std::string foreign =
        "[Version]\nMaker=meridoxa\nProduct=QZ305 Upgrade Tool\nVersion=100\n";
    bin.Write("halvane.ini", foreign);
    const Outcome r = Run({"settings"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("The initialization file is not correct. \n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("meridoxa"), std::string::npos) << r.err;
    EXPECT_EQ(ReadIfPresent(bin.File("halvane.ini")), foreign);
}

TEST_F(SettingsCommand, IniOptionNamesAFileFromTheCurrentFolder) {
    const std::string version =
        "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n";
    work.Write("mine.ini", version + "[Title]\nLabel=Mine\n");
    work.Write("Caps.INI", version);
    work.Write("tiny.ini", version + "[MotFile]\nFileReadSize=0\n");
    struct Case {
        std::string ini;
        int status;
        std::string shows;  // on standard output, or at the start of standard error
    };
    const Case cases[] = {
        {"mine.ini", 0, "Label=Mine\n"},
        {work.File("mine.ini"), 0, "Label=Mine\n"},
        {"missing.ini", 3, "There is no initialization file.\n"},
        {"Caps.INI", 3, "There is no initialization file.\n"},
        {"", 3, "There is no initialization file.\n"},
        {"tiny.ini", 3, "The initialization file is not correct. \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        const Outcome r = Run({"settings", "--ini", c.ini});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind(c.shows, 0), 0u) << r.err;
        }
    }
    // The program's own file is neither needed nor created.
    EXPECT_EQ(bin.Entries(), std::set<std::string>{"halvane-cli"});
}

}  // namespace
}  // namespace halvane
