// halvane-cli history after upgrades against the simulated instrument, and the
// record that every command-line upgrade leaves.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "history/history.h"
#include "platform/sha256.h"
#include "tests/sim/sim_support.h"
#include "tests/support/process.h"

namespace halvane {
namespace {

using test::Outcome;
using test::RunProgram;
using test::SimFixture;

// GoogleTest builds a new object for each test, so every test starts with its own folder and
// instrument. Tests that need no instrument leave out fixture.Start().
class HistoryCli : public ::testing::Test {
protected:
    // Takes the arguments by value because the program's path is put in front of them.
    // HALVANE_HISTORY steers the run to the given file instead of the user's own history.
    Outcome Cli(std::vector<std::string> args, const std::string& history) {
        args.insert(args.begin(), HALVANE_CLI_PATH);
        return RunProgram(args, fixture.files.Path(), {{"HALVANE_HISTORY", history}});
    }
    // No test here makes the "state" folder, so the first record written has to create it as well.
    std::string History() const { return fixture.files / "state/history.jsonl"; }

    Outcome Upgrade(const test::SrecImage& image, const std::string& history) {
        const std::string ini = fixture.files / "test.ini";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the program reads it.
        std::ofstream(ini) << "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\n"
                              "Version=100\n[Timeout]\ntime1=15000\n";
        return Cli(
            {"upgrade", "--port", fixture.sim->ComName(), "--ini", ini, "--main", image.path},
            history);
    }

    SimFixture fixture;
};

TEST_F(HistoryCli, AnUpgradeIsListedWithItsSerialNumberAndImageHash) {
    fixture.Start();
    const test::SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0, 800}}, 3);
    const Outcome up = Upgrade(fw, History());
    ASSERT_EQ(up.status, 0) << up.err;
    // The hash is over the .mot text as it lies on disk, not over the binary data it describes.
    const std::string hash = Sha256Hex(fw.mot);

    const Outcome table = Cli({"history"}, History());
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.err, "");
    std::istringstream lines(table.out);
    std::string header, row, extra;
    std::getline(lines, header);
    std::getline(lines, row);
    // A third line must not exist: one upgrade gives the header and exactly one row.
    EXPECT_FALSE(std::getline(lines, extra)) << table.out;
    EXPECT_TRUE(header.starts_with("Time (UTC)  ")) << header;
    for (const char* column : {"Port", "Serial No.", "Targets", "Result", "Message", "Duration"})
        EXPECT_NE(header.find(column), std::string::npos) << column;
    // The table shows the first 12 digits of the hash. The result is searched with blanks on both
    // sides, because a bare 0 would also be found in the serial number 23051234.
    for (const std::string& cell :
         {fixture.sim->ComName(), std::string("23051234"), "MainFirm fw.mot " + hash.substr(0, 12),
          std::string("  0  "), std::string("Normal termination.")})
        EXPECT_NE(row.find(cell), std::string::npos) << cell << "\n" << row;

    // The machines' form: the whole record, the full hash and the device.
    const Outcome json = Cli({"history", "--json"}, History());
    EXPECT_EQ(json.status, 0) << json.err;
    // The size is that of the .mot text, like the hash. The device lies under /dev/pts/ because
    // the simulated instrument is reached through a pseudo-terminal.
    for (const std::string& field :
         {std::string("\"serialNumber\": \"23051234\""), "\"sha256\": \"" + hash + "\"",
          "\"size\": " + std::to_string(fw.mot.size()), std::string("\"result\": 0"),
          std::string("\"manufacturer\": \"MERIDOXA\""), std::string("\"device\": \"/dev/pts/")})
        EXPECT_NE(json.out.find(field), std::string::npos) << field << "\n" << json.out;
    EXPECT_EQ(json.out.front(), '[');
}

TEST_F(HistoryCli, EmptyAndDamagedHistories) {
    // The file does not exist yet. That counts as an empty history and not as a failure, hence
    // status 0.
    const Outcome empty = Cli({"history"}, History());
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "No upgrades recorded yet.\nHistory file: " + History() + "\n");
    const Outcome emptyJson = Cli({"history", "--json"}, History());
    EXPECT_EQ(emptyJson.status, 0);
    // Programs still get a valid, empty array instead of the sentence for people.
    EXPECT_EQ(emptyJson.out, "[]\n");

    HistoryRecord r;
    // ESC ]0;x BEL is the terminal sequence that sets the window title to "x"; printed raw, it
    // would act on the user's terminal.
    r.serialNumber = "S\x1B]0;x\x07";
    ASSERT_EQ(AppendHistory(r, History()), std::nullopt);
    // Appends two bad lines after the good record: a JSON object cut short and a lone control
    // byte. Of the three lines two are counted as skipped and one is listed.
    std::ofstream(History(), std::ios::app) << "{\"cut\n\x01\n";
    const Outcome damaged = Cli({"history"}, History());
    EXPECT_EQ(damaged.status, 0);
    EXPECT_EQ(damaged.err, "2 damaged line(s) of the history were skipped. (" + History() + ")\n");
    // The instrument's escape sequence is shown harmless.
    EXPECT_EQ(damaged.out.find('\x1B'), std::string::npos) << damaged.out;
    // Each of the two control bytes turns into U+FFFD (EF BF BD), and the printable "]0;x" between
    // them stays.
    EXPECT_NE(damaged.out.find("S\xEF\xBF\xBD]0;x\xEF\xBF\xBD"), std::string::npos);

    // An empty serial number would filter nothing.
    const Outcome noSerial = Cli({"history", "--serial", ""}, History());
    // Refused as a usage error, so that a script with an empty variable does not get the whole
    // list.
    EXPECT_EQ(noSerial.status, 2);
    EXPECT_EQ(noSerial.err, "--serial needs a serial number.\n");
}

// A history that cannot be written is a warning: the upgrade's result stands.
TEST_F(HistoryCli, AHistoryThatCannotBeWrittenLeavesTheUpgradeAsItWas) {
    fixture.Start();
    const test::SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0, 300}}, 4);
    // A path below a plain file cannot be created by anyone, so this fails for root too, whom
    // permission bits would not stop.
    std::ofstream(fixture.files / "plain") << "a file, not a folder";
    const std::string blocked = fixture.files / "plain/history.jsonl";
    const Outcome up = Upgrade(fw, blocked);
    EXPECT_EQ(up.status, 0) << up.err;
    EXPECT_NE(up.out.find("Normal termination."), std::string::npos);
    EXPECT_NE(up.err.find("Warning: The upgrade was not added to the history " + blocked),
              std::string::npos)
        << up.err;

    // Here the history path is a folder: it exists but cannot be read as a file. Unlike a missing
    // file, that is an error with a status of its own.
    const Outcome unreadable = Cli({"history"}, fixture.files.Path());
    EXPECT_EQ(unreadable.status, 9);
    EXPECT_NE(unreadable.err.find("cannot be read"), std::string::npos) << unreadable.err;
}

// Where history looks, as a user without an entry in the password file (so no
// home folder but HOME): a relative XDG_STATE_HOME is ignored, and without any
// folder the command says so instead of using the current folder.
TEST(HistoryPlace, TheEnvironmentDecidesOrTheCommandSaysWhyNot) {
    constexpr unsigned kUnknownUser = 54321;
    // Root is needed to run a program as another user. An id with an entry would bring a home
    // folder with it, and the cases without a place could not arise.
    if (::geteuid() != 0 || ::getpwuid(kUnknownUser) != nullptr)
        GTEST_SKIP() << "needs root and a user id without an entry";
    test::TempFolder dir;
    // Leaves mode 0755: the unknown user can enter the folder but not write to it. Listing a
    // missing history must therefore work without creating anything.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::all &
                                                 ~std::filesystem::perms::others_write &
                                                 ~std::filesystem::perms::group_write);
    // A copy inside the open folder is run, so the test does not depend on the unknown user's
    // access to the build folder.
    const std::string program = dir / "halvane-cli";
    std::filesystem::copy_file(HALVANE_CLI_PATH, program);
    // Mode 0711: others may run the program, and running it takes no read permission.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all |
                                              std::filesystem::perms::group_exec |
                                              std::filesystem::perms::others_exec);
    const std::string noPlace =
        "The upgrade history has no place: XDG_STATE_HOME is not set to an absolute path and the "
        "user has no home folder (HOME).\n";
    struct Case {
        std::string state, home;
        std::string file;  // empty: there is no place
    };
    // An empty variable counts like an unset one, and a relative state folder falls back to
    // .local/state under HOME. With neither, no place is left.
    const Case cases[] = {
        {dir / "state", "", dir / "state/halvane/history.jsonl"},
        {"relative", dir / "home", dir / "home/.local/state/halvane/history.jsonl"},
        {"relative", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state + " " + c.home);
        // HALVANE_HISTORY is emptied because a path in it, perhaps inherited from the caller,
        // would decide before the two variables under test.
        const Outcome r = RunProgram(
            {program, "history"}, dir.Path(),
            {{"HALVANE_HISTORY", ""}, {"XDG_STATE_HOME", c.state}, {"HOME", c.home}}, kUnknownUser);
        if (c.file.empty()) {
            EXPECT_EQ(r.status, 9);
            // Compared in full, so a hint at some file in the current folder would fail here.
            EXPECT_EQ(r.err, noPlace);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "No upgrades recorded yet.\nHistory file: " + c.file + "\n");
        }
    }
}

}  // namespace
}  // namespace halvane
