// The simulator's files on a shared machine: a link planted where it writes
// never redirects the write, what it writes is private, and it refuses folders
// that are not the user's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "tests/sim/sim_support.h"

namespace halvane::test {
namespace {

namespace fs = std::filesystem;

class OutputFilesTest : public ::testing::Test, public SimFixture {};

mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

TEST_F(OutputFilesTest, PlantedLinksNeverRedirectAWrite) {
    // Files of the user's that another user would like overwritten.
    files.Write("victim-log", "keep");
    files.Write("victim-mot", "keep");
    files.Write("victim-bin", "keep");
    files.Write("victim-final", "keep");

    // The log at a link is refused, not written through nor replaced.
    const std::string planted = files / "planted.jsonl";
    fs::create_symlink(files / "victim-log", planted);
    sim::Options refused = Fast();
    refused.logPath = planted;
    try {
        Start(refused);
        ADD_FAILURE() << "the simulator started";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("refusing " + planted + ": it is a link"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(fs::is_symlink(planted));

    // An old log is replaced by a new private file; links in the flash folder,
    // at the names the files are written under, are never followed.
    const std::string log = files / "log.jsonl";
    files.Write("log.jsonl", "old log");
    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
    const std::string flash = files / "flash";
    ASSERT_EQ(::mkdir(flash.c_str(), 0700), 0);
    fs::create_symlink(files / "victim-mot", flash + "/target-1.mot.part");
    fs::create_symlink(files / "victim-bin", flash + "/target-1.bin.part");
    fs::create_symlink(files / "victim-final", flash + "/target-1.bin");

    const SrecImage image = MakeSrec(files, "img", {{0x100, 600}}, 11);
    Start();
    HostLine host(sim->ComName());
    host.Send("4");
    ASSERT_NE(host.Await("Please send a mot file").find("Please send"), std::string::npos);
    host.Send(WithoutFinalLineEnd(image.mot));
    ASSERT_NE(host.Await("complete").find("complete"), std::string::npos);

    for (const char* victim : {"victim-log", "victim-mot", "victim-bin", "victim-final"}) {
        EXPECT_EQ(ReadFile(files / victim), "keep") << victim;
    }
    for (const std::string& path : {log, FlashFile(1, "mot"), FlashFile(1, "bin")}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(S_ISREG(Mode(path)));
        EXPECT_EQ(Mode(path) & 0777, 0600u);
    }
    EXPECT_EQ(ReadFile(FlashFile(1, "mot")), WithoutFinalLineEnd(image.mot));
    EXPECT_EQ(ReadFile(FlashFile(1, "bin")), image.bin);
    EXPECT_EQ(ReadFile(log).find("old log"), std::string::npos);
    EXPECT_NE(ReadFile(log).find("\"event\":\"start\""), std::string::npos);
}

TEST_F(OutputFilesTest, RefusesFoldersThatAreNotTheUsersOwn) {
    const std::string open = files / "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const std::string group = files / "group";
    ASSERT_EQ(::mkdir(group.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(group.c_str(), 0770), 0);
    std::string foreign = "/";  // root's
    if (::geteuid() == 0) {
        foreign = files / "foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0755), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    files.Write("plain", "");

    struct Case {
        const char* what;
        bool flash;  // else the port folder
        std::string dir;
        std::string says;
    };
    const Case cases[] = {
        {"flash, others may write", true, open, "others may write to it (mode 777)"},
        {"port, others may write", false, open, "others may write to it (mode 777)"},
        {"flash, the group may write", true, group, "others may write to it (mode 770)"},
        {"port, another user's", false, foreign, "it belongs to another user"},
        {"flash, another user's", true, foreign, "it belongs to another user"},
        {"flash, not a folder", true, files / "plain", "it is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Options o = Fast();
        (c.flash ? o.flashDir : o.portDir) = c.dir;
        try {
            Start(o);
            ADD_FAILURE() << "the simulator started";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("refusing the " + std::string(c.flash ? "flash" : "port") +
                                " folder " + c.dir + ": " + c.says),
                      std::string::npos)
                << what;
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.dir + "/COM1"))) << "no port offered";
    }

    // A missing folder is made, closed to others.
    sim::Options o = Fast();
    o.flashDir = files / "new/flash";
    o.portDir = files / "new/ports";
    Start(o);
    EXPECT_EQ(Mode(o.flashDir) & 0777, 0700u);
    EXPECT_EQ(Mode(o.portDir) & 0777, 0700u);
}

}  // namespace
}  // namespace halvane::test
