// The POSIX port layer on real pseudo-terminals in a private port folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "serial/comm.h"
#include "serial/port_names.h"
#include "tests/serial/com1_on_pty.h"
#include "tests/support/pty.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::Pty;
using test::ScopedEnv;
using test::TempFolder;
using test::TempPortDir;
using Clock = std::chrono::steady_clock;

// Opens COM1, sends bytes through it and closes it while the test plays the instrument on the far
// side with Send, Receive and HangUp. Reads, writes, waits and closes return 0 or 1, and
// CommGetStatus gives the finer reason, so a test reads the status right after the call it belongs
// to. The fixture keeps the last COM1 handle in a member, which lets a test close or query the
// port without holding the handle itself. Name resolution is tested apart at the end, without
// opening a port.
class PosixPortTest : public test::Com1OnPty {
protected:
    // Hides the base version, which returns the whole result, and hands out just the handle. The
    // check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value;
    // after a failed open the test goes on with the handle it got.
    CommHandle OpenCom1() {
        const PortOpenResult opened = Com1OnPty::OpenCom1();
        EXPECT_TRUE(opened.Opened()) << opened.reason;
        return opened.handle;
    }
};

TEST_F(PosixPortTest, OpenAppliesTheLineSettings) {
    const CommHandle h = OpenCom1();
    termios tio{};
    // The handle is the file descriptor itself, so the terminal can be asked directly which
    // settings are in force.
    ASSERT_EQ(::tcgetattr(static_cast<int>(h), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B9600));
    // CSIZE masks a field of several bits, so the field is compared as a whole; testing for a set
    // bit could not tell CS8 from the shorter sizes.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0U);
    EXPECT_NE(tio.c_cflag & CRTSCTS, 0U);
    // IXON would take the bytes 0x11 and 0x13 out of the input as flow control, and the other
    // three flags would change or drop CR and LF.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR), 0U);
    EXPECT_EQ(tio.c_oflag & OPOST, 0U);
    // ICANON would hold input back until a line end, ECHO would send it back to the instrument,
    // and ISIG would turn control bytes into signals.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0U);
}

TEST_F(PosixPortTest, ASecondOpenFindsThePortInUse) {
    OpenCom1();
    const PortOpenResult second = CommOpen("COM1");
    EXPECT_FALSE(second.Opened());
    EXPECT_EQ(CommGetStatus(), COMM_IN_USE);
    EXPECT_EQ(second.handle, INVALID_COMM_HANDLE);

    // Another process is kept out too.
    const pid_t child = ::fork();
    // A failed expectation in the child would not reach the parent's test result, so the child
    // answers by exit status. It leaves through _exit, which skips the exit handlers and the
    // output buffers copied from the parent.
    if (child == 0) {
        const PortOpenResult other = CommOpen("COM1");
        ::_exit(!other.Opened() && CommGetStatus() == COMM_IN_USE ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Closing must give the port free again; the check inside OpenCom1 fails if it does not.
    ASSERT_EQ(CommClose(handle), 0);
    OpenCom1();
}

TEST_F(PosixPortTest, NamesThatResolveToNoTerminalFailToOpen) {
    const std::string file = ports.Path() + "/plain-file";
    std::ofstream(file) << "not a tty";
    ports.Link("COM4", file);
    ports.Link("COM5", ports.Path() + "/missing");
    // COM2 has no link, COM4 leads to an ordinary file, COM5 to nothing, and the last name would
    // come back to the working COM1 if it were simplified as a path.
    for (const char* name : {"COM2", "COM4", "COM5", "COM1/../COM1"}) {
        SCOPED_TRACE(name);
        const PortOpenResult refused = CommOpen(name);
        EXPECT_FALSE(refused.Opened());
        EXPECT_EQ(CommGetStatus(), COMM_OPEN_FAILED);
        EXPECT_EQ(refused.handle, INVALID_COMM_HANDLE);
        EXPECT_FALSE(refused.reason.empty());
    }
}

TEST_F(PosixPortTest, PermissionDeniedIsNotInUseAndSaysWhy) {
    // Drop to an unprivileged user in a child: root would be let in.
    // The device is closed to the user, not the port folder.
    ::chmod(pty.DevicePath().c_str(), 0600);
    ::chmod(ports.Path().c_str(), 0755);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because a process that has given up root may no longer change it.
        // Exit status 77 means that the test cannot run here.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(77);
        // A run that is not root keeps its user, who as owner of the terminal still gets in with
        // mode 0600; the test is then skipped.
        if (::access(pty.DevicePath().c_str(), R_OK | W_OK) == 0) ::_exit(77);
        // The list, which opens nothing, names the port as closed to the user.
        std::vector<PortSlot> slots(256);
        const PortListing listing = CommEnumPorts(slots.data(), 256);
        // Status 2 tells a wrong listing from a wrong open, which ends with 1. The denied list
        // holds whole names such as COM1, while the slots hold the number alone.
        if (listing.found != 0 || listing.denied != std::vector<std::string>{"COM1"}) ::_exit(2);
        const PortOpenResult refused = CommOpen("COM1");
        const bool ok = !refused.Opened() && CommGetStatus() == COMM_OPEN_FAILED &&
                        refused.error == PortOpenError::Permission &&
                        refused.reason.find(pty.DevicePath()) != std::string::npos;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PosixPortTest, ReadEndsAtTheTimeLimitWithNoData) {
    const CommHandle h = OpenCom1();
    ASSERT_EQ(CommSetTimeout(h, 150), 0);
    std::uint8_t buf[16] = {};
    // Starts at -1 so that the 0 expected below must have been written by the read.
    std::int32_t n = -1;
    const auto start = Clock::now();
    // Running out of time is no failure: the call returns 0 with no bytes, and only the status
    // tells it from a read that got data.
    EXPECT_EQ(CommRead(h, buf, 16, n), 0);
    const auto took = Clock::now() - start;
    EXPECT_EQ(n, 0);
    EXPECT_EQ(CommGetStatus(), COMM_NO_DATA);
    // Ten milliseconds less than the limit allow for timer rounding; the upper bound is wide so
    // that a busy machine does not fail the test.
    EXPECT_GE(took, std::chrono::milliseconds(140));
    EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(PosixPortTest, BytesFlowBothWaysUnchanged) {
    const CommHandle h = OpenCom1();
    CommSetTimeout(h, 2000);
    // The length is given because the text holds a zero byte, at which a plain literal would end:
    // S, 1, CR, LF, 00, 11, 13 and FF make 8.
    const std::string out("S1\r\n\x00\x11\x13\xff", 8);
    ASSERT_EQ(CommWrite(h, reinterpret_cast<const std::uint8_t*>(out.data()),
                        static_cast<std::int32_t>(out.size())),
              0);
    EXPECT_EQ(pty.Receive(out.size(), 2000), out);

    const std::string in("\r\nQZ305\x00\x1a\n", 10);
    pty.Send(in);
    std::int32_t count = 0;
    // The 10 is not a number of bytes to wait for: CloseDiscardsWaitingInput passes the same
    // arguments and succeeds with only four bytes sent.
    ASSERT_EQ(CommWaitRx(h, count, 10, 2000), 0);
    // The count may grow while the bytes trickle in; read all that was sent.
    std::uint8_t buf[32] = {};
    std::int32_t n = 0;
    ASSERT_EQ(CommRead(h, buf, static_cast<std::int32_t>(in.size()), n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n)), in);
}

// Two instruments on two ports: closing one leaves the other working, and a
// handle closed before is never closed again (its number may be reused).
TEST_F(PosixPortTest, ClosingOnePortLeavesTheOtherOpen) {
    Pty second;
    ports.Link("COM2", second.DevicePath());
    const CommHandle first = OpenCom1();
    const PortOpenResult opened = CommOpen("COM2");
    ASSERT_TRUE(opened.Opened()) << opened.reason;
    const CommHandle other = opened.handle;
    CommSetTimeout(other, 2000);

    ASSERT_EQ(CommClose(first), 0);
    // Takes no handle and answers for all ports together: still 1 with COM2 open, and 0 once that
    // is closed too.
    EXPECT_EQ(CommIsOpen(), 1);
    EXPECT_EQ(CommClose(first), 1) << "a handle already closed";
    EXPECT_EQ(CommGetStatus(), COMM_NOT_OPEN);

    second.Send("complete\r\n");
    std::int32_t count = 0;
    ASSERT_EQ(CommWaitRx(other, count, 10, 2000), 0);
    std::uint8_t buf[16] = {};
    std::int32_t n = 0;
    ASSERT_EQ(CommRead(other, buf, 10, n), 0) << CommGetStatus();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n)),
              "complete\r\n");
    const std::uint8_t one = '1';
    EXPECT_EQ(CommWrite(other, &one, 1), 0);
    EXPECT_EQ(second.Receive(1, 2000), "1");

    ASSERT_EQ(CommClose(other), 0);
    EXPECT_EQ(CommIsOpen(), 0);
    // The member would otherwise still hold the number of the COM1 handle closed above.
    handle = INVALID_COMM_HANDLE;
}

TEST_F(PosixPortTest, CloseDiscardsWaitingInput) {
    const CommHandle h = OpenCom1();
    pty.Send("junk");
    std::int32_t count = 0;
    // The bytes must have arrived before the close, or there would be nothing to discard and the
    // test would prove nothing.
    ASSERT_EQ(CommWaitRx(h, count, 10, 2000), 0);
    ASSERT_EQ(CommClose(h), 0);
    ASSERT_NE(OpenCom1(), INVALID_COMM_HANDLE);
    EXPECT_EQ(CommGetRxCount(handle, count), 0);
    EXPECT_EQ(count, 0);
}

// Every operation on a line that has hung up fails as gone, and no wait sits
// out its limit: the limits here are far beyond the test's own.
TEST_F(PosixPortTest, HangUpOfTheOtherSideFailsEverythingAsGone) {
    const CommHandle h = OpenCom1();
    CommSetTimeout(h, 200);
    pty.HangUp();
    std::int32_t count = -1;
    EXPECT_EQ(CommGetRxCount(h, count), 1);
    EXPECT_EQ(CommGetStatus(), COMM_LINE_GONE);
    std::uint8_t buf[4] = {};
    std::int32_t n = 0;
    EXPECT_EQ(CommRead(h, buf, 4, n), 1);
    EXPECT_EQ(CommGetStatus(), COMM_LINE_GONE);
    EXPECT_EQ(CommWrite(h, buf, 4), 1);
    EXPECT_EQ(CommGetStatus(), COMM_LINE_GONE);
    const auto start = std::chrono::steady_clock::now();
    // Ten minutes in milliseconds. Three calls in a row get this limit, so the 30 seconds allowed
    // below for all of them hold only if each one notices the dead line.
    EXPECT_EQ(CommWaitRx(h, count, 10, 600000), 1);
    EXPECT_EQ(CommReadTimed(h, buf, 4, n, 100, 600000), 1);
    EXPECT_EQ(CommGetStatus(), COMM_LINE_GONE);
    const ReplyWait wait{.step = 100, .limit = 600000};
    // The callback never accepts a reply as complete, so the call can end only through the lost
    // line or the limit.
    EXPECT_EQ(
        CommReadReply(h, buf, 4, n, wait, [](const std::uint8_t*, std::int32_t) { return false; }),
        1);
    EXPECT_EQ(CommGetStatus(), COMM_LINE_GONE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // A dead line does not close the handle; the caller still has to, and that succeeds.
    EXPECT_EQ(CommClose(h), 0);
}

TEST_F(PosixPortTest, EnumPortsListsTheOpenableLinksInOrder) {
    Pty other;
    Pty held;
    ports.Link("COM12", other.DevicePath());
    ports.Link("COM3", held.DevicePath());
    ports.Link("COM7", ports.Path() + "/gone");
    const CommHandle h = CommOpen("COM3").handle;
    ASSERT_NE(h, INVALID_COMM_HANDLE);
    std::vector<PortSlot> slots(256);
    // Of the four links COM1 and COM12 count. COM3 is held open by this test and COM7 leads
    // nowhere.
    ASSERT_EQ(CommEnumPorts(slots.data(), 256).found, 2);
    EXPECT_STREQ(slots[0].data(), "1");
    EXPECT_STREQ(slots[1].data(), "12");
    CommClose(h);
}

TEST(PortNames, ResolutionOrder) {
    const TempFolder folder;
    const std::string& home = folder.Path();
    std::filesystem::create_directories(home + "/halvane/ports");
    std::filesystem::create_symlink("/dev/serial/by-id/usb-meridoxa-qz305",
                                    home + "/halvane/ports/COM7");
    const ScopedEnv xdg("XDG_CONFIG_HOME", home);
    // A port folder set in the environment of the test run would win over the links made here.
    const ScopedEnv noPortDir("HALVANE_PORT_DIR", std::nullopt);

    struct Case {
        const char* name;
        const char* path;
    };
    // Three blocks of 32 names map to three kinds of device, each numbered from 0: COM64 is 64 -
    // 33 = 31 in the second block, hence ttyUSB31. Outside 1 to 96, or with anything after the
    // digits, there is no path, which the loop shows as an empty string.
    const Case cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"com32", "/dev/ttyS31"},
        {"COM33", "/dev/ttyUSB0"},
        {"Com64", "/dev/ttyUSB31"},
        {"COM65", "/dev/ttyACM0"},
        {"COM96", "/dev/ttyACM31"},
        {"COM97", ""},
        {"COM0", ""},
        {"ABC5", ""},
        {"COM5x", ""},
        {"COM1/..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResolvePortName(c.name).value_or(""), c.path);
    }
    // By number COM7 would be /dev/ttyS6, but a link in the settings folder goes before the
    // built-in names. The result is the path of the link; PortDevicePath gives what the link
    // points to.
    EXPECT_EQ(ResolvePortName("COM7").value_or(""), home + "/halvane/ports/COM7");
    EXPECT_EQ(ResolvePortName("com7").value_or(""), home + "/halvane/ports/COM7") << "as listed";
    EXPECT_EQ(PortDevicePath("COM7"), "/dev/serial/by-id/usb-meridoxa-qz305");
    {
        TempPortDir dir;  // the port folder wins over everything else
        EXPECT_EQ(ResolvePortName("COM7").value_or(""), dir.Path() + "/COM7");
        // COM1 has no link in the settings folder and fell back to /dev/ttyS0 above; with a port
        // folder set there is no such fallback.
        EXPECT_EQ(ResolvePortName("COM1").value_or(""), dir.Path() + "/COM1");
    }
}

}  // namespace
}  // namespace halvane
