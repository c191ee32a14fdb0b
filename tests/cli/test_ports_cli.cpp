// halvane-cli ports, and a connection to a port closed to the user: both name
// the port and say what to do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::Outcome;
using test::Pty;
using test::RunProgram;
using test::TempFolder;
using test::TempPortDir;

constexpr unsigned kNobody = 65534;
const char kDialoutHint[] =
    "Your user may not open this serial device. Add it to the dialout group (sudo usermod "
    "-aG dialout $USER), then log out and in again.";

class PortsCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ports.Link("COM3", pty.DevicePath());
        ports.Link("COM7", ports.Path() + "/gone");
        std::filesystem::copy_file(HALVANE_CLI_PATH, bin.File("halvane-cli"));
        std::ofstream(work.File("test.ini"))
            << "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n";
    }

    // Runs a copy of the program in the work folder, with a home of its own.
    Outcome Cli(const std::vector<std::string>& args, std::optional<unsigned> user = {}) const {
        std::vector<std::string> argv = {bin.File("halvane-cli")};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, work.Path(),
                          {{"HOME", work.Path()}, {"XDG_CONFIG_HOME", work.File("config")}}, user);
    }

    // Closes COM3's device to the user who runs the program: root runs it as
    // nobody, who may read the program and the folders but not the device.
    std::optional<unsigned> CloseTheDevice() const {
        if (::geteuid() != 0) {
            EXPECT_EQ(::chmod(pty.DevicePath().c_str(), 0), 0);
            return std::nullopt;
        }
        EXPECT_EQ(::chmod(pty.DevicePath().c_str(), 0600), 0);
        for (const TempFolder* folder : {&bin, &work}) {
            EXPECT_EQ(::chmod(folder->Path().c_str(), 0755), 0);
        }
        EXPECT_EQ(::chmod(ports.Path().c_str(), 0755), 0);
        EXPECT_EQ(::chmod(bin.File("halvane-cli").c_str(), 0755), 0);
        EXPECT_EQ(::chmod(work.File("test.ini").c_str(), 0644), 0);
        return kNobody;
    }

    TempPortDir ports;
    Pty pty;
    TempFolder bin;
    TempFolder work;
};

TEST_F(PortsCommand, ListsTheOpenablePortsWithTheirDevices) {
    const Outcome r = Cli({"ports"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "COM3\t" + pty.DevicePath() + "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(PortsCommand, APortClosedToTheUserIsNamedWithWhatToDo) {
    const std::optional<unsigned> user = CloseTheDevice();
    const Outcome list = Cli({"ports"}, user);
    if (list.status == 125) GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "");
    EXPECT_EQ(list.err, "1 port could not be opened for lack of access: COM3.\n" +
                            std::string(kDialoutHint) + "\n");

    // The system's words, in whatever language it speaks, name the device.
    const Outcome connect = Cli({"identify", "--port", "COM3", "--ini", "test.ini"}, user);
    EXPECT_EQ(connect.status, 4) << connect.err;
    EXPECT_TRUE(connect.err.starts_with(
        "Please it is not possible to connect, and confirm whether to connect the cable. \n("))
        << connect.err;
    EXPECT_TRUE(connect.err.ends_with(" (" + pty.DevicePath() + "))\n" + kDialoutHint + "\n"))
        << connect.err;
}

}  // namespace
}  // namespace halvane
